#include "platform/shadow_target.h"

#include "platform/gl_context.h"
#include "platform/platform_state.h"

namespace plat {

namespace {

struct SHADOW_TARGET {
  GLuint framebuffer = 0;
  GLuint depth = 0;
  int size = 0;
  bool active = false;
};

SHADOW_TARGET g_target;

}  // namespace

int CreateShadowTarget(int size) {
  if (!IsPlatformReady() || size <= 0) return -1;
  if (g_target.framebuffer && g_target.size == size) return 0;
  ReleaseShadowTarget();
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (size > max_size) return -1;
  glGenTextures(1, &g_target.depth);
  glBindTexture(GL_TEXTURE_2D, g_target.depth);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT,
               GL_UNSIGNED_INT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &g_target.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, g_target.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, g_target.depth, 0);
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  BindDrawScreen();
  if (!complete) {
    ReleaseShadowTarget();
    return -1;
  }
  g_target.size = size;
  return 0;
}

void ReleaseShadowTarget() {
  if (g_target.active) EndShadowTarget();
  if (HasGlContext()) {
    if (g_target.framebuffer) glDeleteFramebuffers(1, &g_target.framebuffer);
    if (g_target.depth) glDeleteTextures(1, &g_target.depth);
  }
  g_target = SHADOW_TARGET{};
}

int ShadowTargetSize() { return g_target.framebuffer ? g_target.size : 0; }

int BeginShadowTarget() {
  if (!g_target.framebuffer) return -1;
  g_target.active = true;
  glBindFramebuffer(GL_FRAMEBUFFER, g_target.framebuffer);
  glViewport(0, 0, g_target.size, g_target.size);
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  return 0;
}

void EndShadowTarget() {
  if (!g_target.active) return;
  g_target.active = false;
  BindDrawScreen();
  ApplyDrawAreaScissor();
}

bool ShadowTargetActive() { return g_target.active; }

void BindShadowTargetForDrawing() {
  glBindFramebuffer(GL_FRAMEBUFFER, g_target.framebuffer);
  glViewport(0, 0, g_target.size, g_target.size);
  glDisable(GL_SCISSOR_TEST);
}

int BindShadowTargetTexture(int unit) {
  if (!g_target.depth || unit < 0 || unit > 7) return -1;
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, g_target.depth);
  glBindSampler(static_cast<GLuint>(unit), 0);
  glActiveTexture(GL_TEXTURE0);
  return 0;
}

void ClearDrawAreaStencil() {
  if (!IsPlatformReady()) return;
  BindDrawScreen();
  ApplyDrawAreaScissor();
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
}

void SetStencilOnce(int on) {
  if (!IsPlatformReady()) return;
  if (!on) {
    glDisable(GL_STENCIL_TEST);
    return;
  }
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xFF);
  glStencilFunc(GL_EQUAL, 0, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
}

}  // namespace plat
