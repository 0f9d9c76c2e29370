#pragma once
// Every text the user reads, in English and in Japanese, in one table. The
// language follows the locale: Japanese when the first of LC_ALL,
// LC_MESSAGES and LANG that is set names a Japanese locale, else English.
// Texts with printf conversions are formats for LogAdd, ConsolePrintf and
// the like.
#include <string_view>

namespace plat {

enum MessageId : int {
  // On screen: views and panel.
  kMsgDrawFailed,        // "モデルの描画に失敗"
  kMsgAngle,             // the slider's label
  kMsgEasierOnTheEyes,   // the slider's low-end label
  kMsgPopsOut,           // the slider's high-end label
  kMsgNoPlayableMotion,  // first no-motion note
  kMsgInitialPose,       // second no-motion note
  kMsgEscapeQuits,
  kMsgMarksOff,
  kMsgMarksOn,
  kMsgCrossEyed,
  kMsgParallel,
  kMsgInvertBackground,
  kMsgLoadModel,
  kMsgExportImages,
  kMsgLoadFailed,       // "モデルの読み込みに失敗"
  kMsgDialogCancelled,  // the red "error" of a cancelled dialog
  kMsgPanelHint,        // after a cancelled start-up dialog
  // The file dialog.
  kMsgDialogTitle,
  kMsgModelFilter,
  kMsgMqoFilter,
  kMsgAllFiles,
  // The loader's own lines (%s: the file's full path).
  kMsgModelUnreadable,
  kMsgModelOutOfMemory,
  kMsgNotAModel,
  kMsgModelInstanceFailed,
  kMsgMotionAlone,              // %s: the file given as the model
  kMsgPmxSkippedImpulseMorphs,  // %zu: count (a note: the load goes on)
  kMsgPmxSkippedSoftBodies,     // %u: count (a note: the load goes on)
  kMsgFileTooLarge,             // %s the file, %lld its size, %lld the limit (bytes)
  kMsgLoadCancelled,            // %s: the file whose motion bake was stopped
  kMsgBakeProgress,             // %d motion number (from 0), %d percent
  kMsgBakeRunning,              // %d: percent of the motions baked while the model plays
  kMsgBakeWaiting,              // %d: the same, while the dance waits for the bake
  kMsgTooManyMotions,           // %s: a dance the model on screen has no room for
  kMsgDanceNeedsBones,          // %s: a dance dropped on a model without bones
  kMsgBakeFailed,               // %s: the motion whose bake failed
  kMsgBakeFailedMark,           // %s: a motion's name in the lists, its bake failed
  kMsgModelChanged,             // %s: the model file, changed since it was loaded
  // Pictures and the export.
  kMsgScreenshotFailed,  // %s: file
  kMsgNothingToExport,
  kMsgExportFolderFailed,  // %s: folder
  kMsgNoSpace,             // %s folder, %s needed, %s free
  kMsgExportProgress,      // %d frame, %d of, %s folder
  kMsgExportDone,          // %d images, %s folder
  kMsgExportStopped,       // %s file, %d images, %s folder
  // The video export and the export's choices.
  kMsgExportProgressLeft,   // %d frame, %d of, %s where, %s time left
  kMsgExportVideo,          // the panel's export button for a video
  kMsgExportAsImages,       // the panel's choice: images
  kMsgExportAsVideo,        // the panel's choice: video
  kMsgVideoDone,            // %d frames, %s size, %s file
  kMsgVideoNoEncoder,       // %s: the encoder's name
  kMsgVideoCreateFailed,    // %s: file
  kMsgVideoFailed,          // %s: file
  kMsgVideoDiskFull,        // %d frames, %d of, %s file
  kMsgVideoSongUnreadable,  // %s: the song
  kMsgVideoSongRefused,     // %s: a song given by the user that cannot be read
  kMsgExportRangeEmpty,     // %s range, %d last frame
  kMsgNoDemo,               // %s: the media folders searched
  // The command line.
  kMsgUsage,
  kMsgUnknownOption,  // %s: the option
  kMsgNeedsValue,     // %s: the option
  kMsgTakesNoValue,   // %s: the option
  kMsgBadValue,       // %s value, %s option
  kMsgOneModel,
  kMsgHeadlessNeedsModel,
  // The player: the timeline, the key list, dropped files, the settings file.
  kMsgPlay,
  kMsgPause,
  kMsgTimelineTime,  // %s time, %s length (mm:ss), %d frame, %d frames
  kMsgMotionOf,      // %d motion number (from 1), %d motions, %s its name
  kMsgKeysTitle,
  kMsgKeySpace,
  kMsgKeySeek,
  kMsgKeyStep,
  kMsgKeyHome,
  kMsgKeyMotion,
  kMsgKeyFullScreen,
  kMsgKeyHelp,
  kMsgKeyTurn,
  kMsgKeyTilt,
  kMsgKeyDistance,
  kMsgKeyPanel,
  kMsgKeyDrop,
  kMsgLoadFailedBecause,   // %s: the line that says what failed
  kMsgDropUnknown,         // %s: the file
  kMsgDropUnreadable,      // %s: the file
  kMsgDropNeedsModel,      // %s: the dance
  kMsgDropNoKeys,          // %s: the motion file
  kMsgSettingsDamaged,     // %s the file, %d the line
  kMsgSettingsUnreadable,  // %s: the file
  kMsgSettingsNotSaved,    // %s: the file
  kMsgSettingsSetAside,    // %s the file, %d the line, %s where it was moved
  // The motion bake's own lines.
  kMsgMotionTooLong,          // %s the reader's prefix, %u the motion's last frame
  kMsgBoneTranslationTooFar,  // %s prefix, %s bone, %.0f the bound, %d samples
  // The bake cache.
  kMsgCacheFolderUnusable,  // %s folder, %s one of the three below
  kMsgCacheNotCreated,
  kMsgCacheNotWritable,
  kMsgCacheFull,
  kMsgCacheEntryDropped,  // %s entry file, %s one of the four below
  kMsgCacheTruncated,
  kMsgCacheDamaged,
  kMsgCacheForeign,
  kMsgCacheOutdated,
  kMsgSongUnreadable,    // %s: the song file
  kMsgSongUndecodable,   // %s: the song file
  kMsgNoSoundDevice,     // %s: the reason
  kMsgSongTooLarge,      // %s: the song file
  kMsgSongFailed,        // %s: the song file (the decoder stopped on an error)
  kMsgCameraUnreadable,  // %s: the camera file
  kMsgNoCameraKeys,      // %s: the camera file
  kMsgDanceCamera,       // the panel button while the dance's camera is shown
  kMsgFreeCamera,        // the panel button while the free camera is shown
  kMsgAudioCount,        // --audio given neither once nor once per --motion
  kMsgKeyCamera,         // the key list's line for C
  // The scene's light, shadows, floor and background.
  kMsgLightUnreadable,  // %s: the light file
  kMsgNoLightKeys,      // %s: the light file
  kMsgBadLightKeys,     // %s: the light file (some keys were replaced)
  kMsgShadowsOn,
  kMsgShadowsOff,
  kMsgFloorOn,
  kMsgFloorOff,
  kMsgBackgroundColour,  // the panel button that steps through the background colours
  kMsgLibraryMissing,    // %s: the feature and the library it could not load
  // Scenes of several models.
  kMsgSceneFull,    // %d: the most models, %s: the model left out
  kMsgSceneTitle,   // %d models of %d
  kMsgAddModel,     // the panel's button that adds a model to the scene
  kMsgRemoveModel,  // and the one that takes the chosen model out
  kMsgSaveScene,    // and the one that saves the scene to a file
  kMsgScenePlace,   // %.1f x, %.1f z, %.0f degrees: the chosen model's place
  kMsgTurnLeft,     // the place buttons that turn the chosen model
  kMsgTurnRight,
  // Scene files.
  kMsgSceneUnreadable,       // %s: the scene file
  kMsgNotASceneFile,         // %s: the file
  kMsgSceneVersion,          // %s the file, %d its version, %d the version read here
  kMsgSceneDamaged,          // %s the file, %d the line
  kMsgSceneModelsLeftOut,    // %s the file, %d models named, %d models kept
  kMsgSceneNotSaved,         // %s: the scene file
  kMsgScenePathUnwritable,   // %s the scene file, %s the path
  kMsgSceneValueUnwritable,  // %s the scene file, %s the key of the value
  kMsgSaveSceneTitle,        // the save dialog's title
  kMsgSceneFilter,           // the dialog's filter for scene files
  kMsgSceneEmpty,            // %s: the scene file, which names no model
  kMsgSceneSaved,            // %s: the scene file
  kMessageCount
};

enum Language : int { kEnglish = 0, kJapanese = 1 };

// The language the three locale variables ask for (null = not set; an empty
// value counts as not set, as setlocale does).
Language LanguageFromLocale(const char* lc_all, const char* lc_messages, const char* lang);
// The language of this process: read from the environment on first use
// unless set before.
Language CurrentLanguage();
void SetLanguage(Language language);

// The text in the current language; MessageIn in a given one.
const char* Msg(MessageId id);
const char* MessageIn(Language language, MessageId id);

}  // namespace plat
