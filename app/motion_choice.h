#pragma once
// Which of the model's motions plays (Anim000, Anim001, ...) and what the
// timeline calls each: the file it was baked from.
#include <string>
#include <vector>

#include "app/viewer_state.h"

// The number of animation sets of a model, 0 for an invalid handle.
int ModelMotionCount(int model);

// A motion file's name as the motion list shows it: the path's last part.
std::string MotionFileName(const std::string& path);

// The names of a model's motions: the listed motion files' names when the
// load was given a list, else the files of the numbered search beside the
// model ("<stem>000*.vmd", ...), for the first count motions; a motion whose
// file is not found is called by its set name "Anim%03d".
std::vector<std::string> MotionNames(const std::string& model_path,
                                     const std::vector<std::string>& motion_files, int count);

// A partner of the scene takes the lead's motion number (v.motion_index)
// from frame 0, when it has a motion by that number; else it stands in its
// rest pose.
void AttachPartnerMotion(const VIEWER_STATE& v, SCENE_PARTNER& partner);
// Attaches motion index (wrapped into the model's motions) in place of the
// current one, the scene's partners the same number, and starts it at frame
// 0 on the clock (total_time: the longest of them). Without motions the
// attachment is tried anyway, so that a model without any still reports -1.
void ChooseMotion(VIEWER_STATE& v, int index);
// The motion the user asks for (wrapped into the model's motions): chosen
// at once when its first frames are baked (or it is not streamed); else it
// becomes the pending motion, which the bake takes up first and which
// starts once its first frames are there, the model playing on meanwhile.
void AskForMotion(VIEWER_STATE& v, int index);
// The previous (step -1) or next (+1) motion after the one asked for last,
// round the list.
void StepMotion(VIEWER_STATE& v, int step);
