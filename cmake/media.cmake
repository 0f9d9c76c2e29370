# The viewer's own media made at build time.

# Shared toon ramps media/toon/toon0.bmp, toon01.bmp ... toon10.bmp, drawn by
# gen_toon.
# Models that name one of them without shipping it fall back to these.
if(TARGET gen_toon)
  set(TANDORIA_TOON_DIR ${CMAKE_SOURCE_DIR}/media/toon)
  set(TANDORIA_TOON_FILES ${TANDORIA_TOON_DIR}/toon0.bmp)
  foreach(n 01 02 03 04 05 06 07 08 09 10)
    list(APPEND TANDORIA_TOON_FILES ${TANDORIA_TOON_DIR}/toon${n}.bmp)
  endforeach()
  add_custom_command(
    OUTPUT ${TANDORIA_TOON_FILES}
    COMMAND gen_toon ${TANDORIA_TOON_DIR}
    DEPENDS gen_toon
    COMMENT "Drawing the shared toon ramps")
  add_custom_target(toon_ramps ALL DEPENDS ${TANDORIA_TOON_FILES})
  if(TARGET tandoria)
    add_dependencies(tandoria toon_ramps)
  endif()

  # Tests and benchmarks that draw models want the ramps too; their targets
  # are made later in the top file.
  function(tandoria_depend_on_toon_ramps)
    foreach(t model_tests app_tests draw_bench)
      if(TARGET ${t})
        add_dependencies(${t} toon_ramps)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL tandoria_depend_on_toon_ramps)
endif()

# The demo model media/demo/demo.pmx (with its textures, toon ramps and its
# dance demo000L.vmd), drawn by gen_demo; scripts/run.sh opens it.
if(TARGET gen_demo)
  set(TANDORIA_DEMO_DIR ${CMAKE_SOURCE_DIR}/media/demo)
  set(TANDORIA_DEMO_FILES ${TANDORIA_DEMO_DIR}/demo.pmx ${TANDORIA_DEMO_DIR}/demo000L.vmd)
  foreach(name face eye hair cloth toon_skin toon_hair toon_cloth)
    list(APPEND TANDORIA_DEMO_FILES ${TANDORIA_DEMO_DIR}/${name}.bmp)
  endforeach()
  add_custom_command(
    OUTPUT ${TANDORIA_DEMO_FILES}
    COMMAND gen_demo ${TANDORIA_DEMO_DIR}
    DEPENDS gen_demo
    COMMENT "Building the demo model")
  add_custom_target(demo_model ALL DEPENDS ${TANDORIA_DEMO_FILES})
  if(TARGET tandoria)
    add_dependencies(tandoria demo_model)
  endif()
endif()
