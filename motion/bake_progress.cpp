/*
 * Passes one fraction to the load's progress hook and latches a stop request, so later reports
 * stop without calling the hook again.
 */
#include "motion/bake_progress.h"

bool ReportBakeProgress(BAKE_PROGRESS* progress, float fraction) {
  if (!progress || !progress->hook.report) return false;
  if (progress->stopped) return true;
  if (progress->hook.report(progress->hook.user, progress->motion_number, progress->motion_count,
                            fraction) != 0) {
    progress->stopped = 1;
  }
  return progress->stopped != 0;
}
