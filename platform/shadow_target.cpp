/*
 * Keeps a fixed table of depth-only targets, one per slot, and the index of the slot being drawn
 * into. Create makes a slot's comparison-sampled depth texture and framebuffer. Begin binds it and
 * clears its depth, and End returns drawing to the drawing screen. Create, Copy and End each
 * rebind the drawing screen afterwards, so other drawing resumes there. The stencil helpers act on
 * the drawing screen only.
 */
#include "platform/shadow_target.h"

#include "platform/gl_context.h"
#include "platform/platform_state.h"

namespace plat {

namespace {

struct SHADOW_TARGET {
  GLuint framebuffer = 0;
  GLuint depth = 0;
  int size = 0;
};

SHADOW_TARGET g_targets[kShadowTargetSlots];
// BindShadowTargetForDrawing rebinds this slot, so code that bound another framebuffer can return
// to the pass.
int g_active = -1;  // the slot drawn into, or -1

bool ValidSlot(int slot) { return slot >= 0 && slot < kShadowTargetSlots; }

// Without a context the names are only forgotten.
void ReleaseSlot(SHADOW_TARGET& t) {
  if (HasGlContext()) {
    if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
    if (t.depth) glDeleteTextures(1, &t.depth);
  }
  t = SHADOW_TARGET{};
}

}  // namespace

int CreateShadowTarget(int size, int slot) {
  if (!IsPlatformReady() || size <= 0 || !ValidSlot(slot)) return -1;
  SHADOW_TARGET& t = g_targets[slot];
  // An existing target of the same size is kept, along with its depth contents.
  if (t.framebuffer && t.size == size) return 0;
  // An active pass ends first, so g_active never points at a released slot.
  if (g_active == slot) EndShadowTarget();
  ReleaseSlot(t);
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // A size above the GL limit leaves the slot empty, since it was already released.
  if (size > max_size) return -1;
  glGenTextures(1, &t.depth);
  glBindTexture(GL_TEXTURE_2D, t.depth);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT,
               GL_UNSIGNED_INT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Sampling returns the comparison result rather than depth; with LEQUAL, a reference depth at or
  // below the stored one passes.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &t.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.depth, 0);
  // Neither draw nor read buffer is set, because the framebuffer has no colour attachment.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // The drawing screen is bound again whether or not the target turned out complete.
  BindDrawScreen();
  if (!complete) {
    ReleaseSlot(t);
    return -1;
  }
  t.size = size;
  return 0;
}

void ReleaseShadowTarget() {
  if (g_active >= 0) EndShadowTarget();
  for (SHADOW_TARGET& t : g_targets) ReleaseSlot(t);
}

int ShadowTargetSize(int slot) {
  if (!ValidSlot(slot)) return 0;
  return g_targets[slot].framebuffer ? g_targets[slot].size : 0;
}

int BeginShadowTarget(int slot, bool keep_depth) {
  if (!ValidSlot(slot) || !g_targets[slot].framebuffer) return -1;
  const SHADOW_TARGET& t = g_targets[slot];
  g_active = slot;
  glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  glViewport(0, 0, t.size, t.size);
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  if (!keep_depth) {
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
  }
  return 0;
}

int CopyShadowTarget(int from, int to) {
  // Copies are refused during a pass.
  if (!ValidSlot(from) || !ValidSlot(to) || g_active >= 0) return -1;
  const SHADOW_TARGET& a = g_targets[from];
  const SHADOW_TARGET& b = g_targets[to];
  if (!a.framebuffer || !b.framebuffer || a.size != b.size) return -1;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, a.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, b.framebuffer);
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  // A depth blit needs GL_NEAREST, and the two sizes are equal here.
  glBlitFramebuffer(0, 0, a.size, a.size, 0, 0, b.size, b.size, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  BindDrawScreen();
  ApplyDrawAreaScissor();
  return 0;
}

void EndShadowTarget() {
  if (g_active < 0) return;
  g_active = -1;
  BindDrawScreen();
  ApplyDrawAreaScissor();
}

bool ShadowTargetActive() { return g_active >= 0; }

void BindShadowTargetForDrawing() {
  if (g_active < 0) return;
  const SHADOW_TARGET& t = g_targets[g_active];
  glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  glViewport(0, 0, t.size, t.size);
  glDisable(GL_SCISSOR_TEST);
}

int BindShadowTargetTexture(int unit, int slot) {
  // Only units 0 to 7 are accepted.
  if (!ValidSlot(slot) || unit < 0 || unit > 7) return -1;
  const SHADOW_TARGET& t = g_targets[slot];
  if (!t.depth) return -1;
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, t.depth);
  // Sampler 0 lets the texture's own compare and filter settings apply.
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
  // With the reference 0 and GL_INCR on pass, the first write at a pixel raises its stencil to 1,
  // and any later write there fails the test.
  glStencilFunc(GL_EQUAL, 0, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
}

}  // namespace plat
