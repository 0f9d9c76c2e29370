#include "model/readers/model_motions.h"

#include "model/build/convert_read_model.h"

// MOTION CALL SITE. The motion code (motion file search, VMD parsing, the
// bake loop with IK, physics baking) is not part of the build yet, so models
// load without animation sets and a motion file is not a model. When it
// arrives, these two functions run it:
//  - FindAndBakeMotions: for each search pass and each motion number found,
//    recompute the rest-pose world matrices of the bones, take the gravity
//    from the motion file name or the load settings, bake the file with IK
//    (and with physics when request.bodies is set and the physics mode is
//    0), release the file image, and count the animation set.
//  - BakeStandaloneMotion: bake the image as "Anim000" without bones.

int FindAndBakeMotions(const MOTION_BAKE_REQUEST& /*request*/) { return 0; }

int BakeStandaloneMotion(READ_MODEL& /*model*/, const uint8_t* /*image*/, size_t /*size*/) {
  return -1;
}

int BakeMotionsAndConvert(const MODEL_LOAD_PARAM& param, READ_MODEL& model,
                          std::vector<BAKE_BONE>& bones, IK_ENTRY* ik_list,
                          const std::vector<BAKE_RIGIDBODY>& bodies,
                          const std::vector<BAKE_JOINT>& joints, int pmx) {
  MOTION_BAKE_REQUEST request;
  request.param = &param;
  request.model = &model;
  request.bones = bones.data();
  request.bone_count = static_cast<int>(bones.size());
  request.ik_list = ik_list;
  if (!bodies.empty()) {
    request.bodies = bodies.data();
    request.body_count = static_cast<int>(bodies.size());
    request.joints = joints.data();
    request.joint_count = static_cast<int>(joints.size());
  }
  request.pmx = pmx;
  FindAndBakeMotions(request);
  return ConvertReadModel(param.settings, model, param.directory.c_str());
}
