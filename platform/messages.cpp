/*
 * Holds every user-visible text of the viewer in English and Japanese, one row per MessageId, and
 * hands out the text of a row for the current language. The language is read once, on first use,
 * from LC_ALL, LC_MESSAGES and LANG, unless SetLanguage set it before that. Only a locale name
 * beginning with "ja" in one of the accepted forms, or with "japanese", selects Japanese; every
 * other name selects English. Msg asks CurrentLanguage and passes the id to MessageIn, which
 * indexes the table by position. Two compile-time assertions keep the table's size and order in
 * step with MessageId, which is what makes that indexing correct.
 */
#include "platform/messages.h"

#include <array>
#include <atomic>
#include <cstdlib>

namespace plat {
namespace {

// One row of the table: the id that the row must sit at, and its two texts as string literals of
// static storage. Pointers returned from a row therefore stay valid for the whole run.
struct MESSAGE_TEXT {
  // Read only by RowsInIdOrder at compile time. MessageIn finds a row by its position and never
  // looks at this field.
  MessageId id;
  // Many texts are printf formats that callers fill after choosing the language through Msg. A
  // row's two texts therefore carry the same conversions (%s, %d, %u, %zu, %lld, %.1f, ...) in the
  // same order, so one argument list fits either language. %% stands for a literal percent sign,
  // and a trailing line feed in one text belongs in the other as well.
  const char* english;
  // Japanese text in UTF-8, like every text the log and the screen take. Word order differs from
  // the English, but the conversions keep their English order, as the kMsgNoSpace and
  // kMsgExportStopped rows show.
  const char* japanese;
};

// The --help text, returned for kMsgUsage. It holds no percent sign, so it reads the same whether
// it is written verbatim or passed as a format. It ends in a line feed and lists the options in
// the same order as kUsageJapanese, down to the exit statuses 0, 1, 2 and 255.
constexpr const char* kUsageEnglish =
    "Usage: tandoria [options] [MODEL | SCENE]\n"
    "Shows a PMD or PMX model as a side-by-side stereo pair and plays its motions.\n"
    "\n"
    "  MODEL               open this model instead of asking with the file dialog\n"
    "  SCENE               open this scene file (models, motions, places, song and\n"
    "                      camera; the panel saves one)\n"
    "  --demo              open the demo model that comes with the viewer\n"
    "  --headless          no window: draw offscreen only (needs a MODEL)\n"
    "  --frames N          run N frames (N at least 1), then end as if Escape were held\n"
    "  --screenshot FILE   after the last frame, save the screen: PNG when FILE ends\n"
    "                      in .png, else BMP\n"
    "  --screen WxH        1600x900 or 1280x720 instead of the desktop rule\n"
    "  --marks             start with the reference marks on\n"
    "  --parallel          start with the parallel viewing method\n"
    "  --depth PCT         keep the depth within PCT percent of a picture's width\n"
    "                      (0 to 5, default 2; 0 is flat)\n"
    "  --parallax A        start with the depth of the eye angle A (radians, 0 to 0.2)\n"
    "  --antialias on|off  smooth the edges (multisampling; on by default, exports\n"
    "                      always)\n"
    "  --time T            hold the play clock at frame T\n"
    "  --motion FILE.vmd   bake this motion instead of the numbered ones beside the\n"
    "                      model; repeat for motions 1, 2, ...\n"
    "  --model FILE        add another model to the scene: a dancer, a stage or a\n"
    "                      prop (at most 16). The --motion and --place options after\n"
    "                      a model are its own; a model without motions stands still\n"
    "  --place X,Z[,A]     stand the model given last at X,Z on the floor, turned by\n"
    "                      A degrees (every model stands at the origin by default)\n"
    "  --audio FILE        play this song with the motion instead of the one beside\n"
    "                      it; with --motion, once for all or once per motion\n"
    "  --audio-offset MS   the song starts MS milliseconds after the dance (negative:\n"
    "                      its beginning is skipped)\n"
    "  --camera FILE.vmd   follow the camera keys of this motion (its bones are not\n"
    "                      baked); C switches to the free camera and back\n"
    "  --light FILE.vmd    play the light keys of this motion (colour and direction)\n"
    "                      instead of those of the dance\n"
    "  --shadows on|off    the models' shadows on themselves and on the floor (on)\n"
    "  --floor on|off      the floor under the models (on)\n"
    "  --background R,G,B  the background colour, 0 to 255 each; six numbers\n"
    "                      R,G,B,R,G,B make a gradient from top to bottom\n"
    "  --panel             start with the control panel shown\n"
    "  --export[=DIR]      export the motion as numbered images NNNNNN.bmp and end;\n"
    "                      DIR defaults to media/picture in the current directory.\n"
    "                      A folder that holds an earlier export is left alone: the\n"
    "                      images go to a new folder DIR-2, DIR-3, ... instead\n"
    "  --export-dir DIR    the same as --export=DIR\n"
    "  --export-format F   bmp (the default), png, or mp4: an H.264 video at 30\n"
    "                      frames a second, with the song beside the motion, written\n"
    "                      as MODELNAME.mp4 (MODELNAME-2.mp4, ... when taken)\n"
    "  --sbs L             the video's layout: full (the default) is the window's\n"
    "                      picture, each eye in its half; half draws each eye across\n"
    "                      the screen and squeezes it to half width, as 3D TVs expect.\n"
    "                      The video puts the left eye on the left\n"
    "  --export-range A:B  export frames A to B only; A: or :B leave one end open\n"
    "  --export-quality Q  the video's quality as an x264 CRF: 0 (lossless) to 51;\n"
    "                      14, the default, cannot be told from the screen\n"
    "  --dump-pose FILE    after the last frame, write each bone's position at the\n"
    "                      shown time as CSV (name,x,y,z; UTF-8 names, model units;\n"
    "                      with several models model,name,x,y,z, models from 0 in\n"
    "                      command-line order; --dump-morphs likewise)\n"
    "  --no-cache          bake the motions without the bake cache (kept in\n"
    "                      ~/.cache/tandoria; TANDORIA_CACHE_DIR moves it)\n"
    "  --dump-morphs FILE  after the last frame, write each morph's kind and weight at\n"
    "                      the shown time as CSV (name,kind,weight; UTF-8 names)\n"
    "  --help              show this text\n"
    "  --version           show the version\n"
    "\n"
    "Long options also take their value as --name=value.\n"
    "\n"
    "Exit status: 0 success; 1 the work failed (the model was not loaded, an image\n"
    "was not saved, not enough free space); 2 bad usage; 255 no display or no\n"
    "OpenGL 3.3.\n";

// The Japanese --help text. It names the same options in the same order as kUsageEnglish, with the
// same defaults and ranges (depth 0 to 5, default 2; parallax 0 to 0.2; CRF 0 to 51, default 14;
// at most 16 models). It also holds no percent sign, so it may be used as a format just like the
// English text.
constexpr const char* kUsageJapanese =
    "使い方: tandoria [オプション] [モデル | シーン]\n"
    "PMD・PMX モデルを左右並べの立体視で表示し、モーションを再生します。\n"
    "\n"
    "  モデル              ファイル選択ダイアログを出さずにこのモデルを開く\n"
    "  シーン              このシーンファイルを開く（モデル、モーション、配置、曲、\n"
    "                      カメラ。パネルで保存できる）\n"
    "  --demo              付属のデモモデルを開く\n"
    "  --headless          ウィンドウを出さずに画面外へ描画する（モデルの指定が必要）\n"
    "  --frames N          N フレーム（1 以上）実行して、Escape を押したように終了する\n"
    "  --screenshot FILE   最後のフレームの画面を保存する（名前が .png で終われば PNG、\n"
    "                      それ以外は BMP）\n"
    "  --screen WxH        画面サイズを 1600x900 か 1280x720 に固定する\n"
    "  --marks             基準点を表示して始める\n"
    "  --parallel          平行法で始める\n"
    "  --depth PCT         奥行きを画像の幅の PCT パーセント以内に収める\n"
    "                      （0 から 5、既定 2、0 で平面）\n"
    "  --parallax A        目の角度 A（ラジアン、0 から 0.2）に当たる奥行きで始める\n"
    "  --antialias on|off  輪郭を滑らかにする（マルチサンプリング。既定は on、書き出しは常に）\n"
    "  --time T            再生時刻をフレーム T に止める\n"
    "  --motion FILE.vmd   モデルの横の連番モーションの代わりにこのファイルを\n"
    "                      焼き込む。繰り返すとモーション 1、2、… になる\n"
    "  --model FILE        シーンにモデルを加える（踊り手、ステージ、小物。16 体まで）。\n"
    "                      その後の --motion と --place はそのモデルのもの。\n"
    "                      モーションのないモデルは静止する\n"
    "  --place X,Z[,A]     最後に指定したモデルを床の X,Z に置き、A 度回す\n"
    "                      （既定ではどのモデルも原点に立つ）\n"
    "  --audio FILE        モーションの横の曲の代わりにこの曲を再生する。--motion と\n"
    "                      一緒なら、全部に一つか、モーションごとに一つずつ\n"
    "  --audio-offset MS   曲をダンスより MS ミリ秒遅らせて始める（負なら曲の頭を飛ばす）\n"
    "  --camera FILE.vmd   このモーションのカメラのキーに従う（ボーンは焼き込まない）。\n"
    "                      C で自由カメラと切り替える\n"
    "  --light FILE.vmd    ダンスの照明の代わりに、このモーションの照明のキー\n"
    "                      （色と向き）を再生する\n"
    "  --shadows on|off    モデルの影（モデル自身と床への影）（既定 on）\n"
    "  --floor on|off      モデルの下の床（既定 on）\n"
    "  --background R,G,B  背景色、各 0〜255。R,G,B,R,G,B の六つで上から下への\n"
    "                      グラデーション\n"
    "  --panel             コントロールパネルを表示して始める\n"
    "  --export[=DIR]      モーションを連番画像 NNNNNN.bmp に書き出して終了する。\n"
    "                      DIR の既定はカレントディレクトリの media/picture。\n"
    "                      以前の書き出しが入ったフォルダには手を付けず、新しい\n"
    "                      フォルダ DIR-2、DIR-3、… に書き出す\n"
    "  --export-dir DIR    --export=DIR と同じ\n"
    "  --export-format F   bmp（既定）、png、mp4 のいずれか。mp4 は毎秒 30 フレームの\n"
    "                      H.264 動画で、モーションの横の曲を入れて モデル名.mp4 に\n"
    "                      書き出す（既にあれば モデル名-2.mp4、…）\n"
    "  --sbs L             動画の配置: full（既定）は画面そのまま、左右それぞれに片目。\n"
    "                      half は片目ずつ画面いっぱいに描いて横半分に縮める（3D テレビ\n"
    "                      向け）。動画では左目が左になる\n"
    "  --export-range A:B  フレーム A から B だけを書き出す。A: や :B で片側を省ける\n"
    "  --export-quality Q  動画の画質（x264 の CRF、0 が無劣化、51 まで）。既定の 14 は\n"
    "                      画面と見分けがつかない\n"
    "  --dump-pose FILE    最後のフレームの後、表示時刻の各ボーンの位置を CSV\n"
    "                      （name,x,y,z、名前は UTF-8、モデル単位）で書き出す。\n"
    "                      モデルが複数なら model,name,x,y,z（model はコマンドラインの\n"
    "                      順に 0 から。--dump-morphs も同じ）\n"
    "  --no-cache          モーションキャッシュ（~/.cache/tandoria、TANDORIA_CACHE_DIR\n"
    "                      で変更可）を使わずにモーションを計算する\n"
    "  --dump-morphs FILE  最後のフレームの後、表示時刻の各モーフの種類とウエイトを\n"
    "                      CSV（name,kind,weight、名前は UTF-8）で書き出す\n"
    "  --help              この説明を表示する\n"
    "  --version           バージョンを表示する\n"
    "\n"
    "値を取るオプションは --名前=値 の形でも指定できます。\n"
    "\n"
    "終了コード: 0 成功、1 処理の失敗（モデルが読み込めない、画像が保存できない、\n"
    "空き容量が足りない）、2 使い方の誤り、255 ディスプレイまたは OpenGL 3.3 がない。\n";

// One row per message, in MessageId order (checked at compile time below).
constexpr MESSAGE_TEXT kMessages[] = {
    {kMsgDrawFailed, "Cannot draw the model", "モデルの描画に失敗"},
    {kMsgAngle, "Depth %", "奥行き %"},
    {kMsgEasierOnTheEyes, "\u2190easier on the eyes", "←目が疲れにくい"},
    {kMsgPopsOut, "more depth\u2192", "飛び出す→"},
    {kMsgNoPlayableMotion, "No playable motion file.",
     "再生可能なモーションファイルがありません。"},
    {kMsgInitialPose, "The model keeps its initial pose.", "初期モーションで固定されます。"},
    {kMsgEscapeQuits, "Esc: quit", "ESCキー：終了"},
    {kMsgMarksOff, "Marks OFF", "基準点OFF"},
    {kMsgMarksOn, "Marks ON", "基準点ON"},
    {kMsgCrossEyed, "Cross-eyed", "交差法"},
    {kMsgParallel, "Parallel", "平行法"},
    {kMsgInvertBackground, "Invert background", "背景色反転"},
    {kMsgLoadModel, "Load model", "モデル読み込み"},
    {kMsgExportImages, "Export images", "連番bmp出力"},
    {kMsgLoadFailed, "Cannot load the model", "モデルの読み込みに失敗"},
    {kMsgDialogCancelled, "error", "error"},
    {kMsgPanelHint, "Right-click for the panel, then Load model",
     "右クリックでパネルを開き、「モデル読み込み」でモデルを選んでください"},
    {kMsgDialogTitle, "Open a model file", "モデルファイルを開く"},
    {kMsgModelFilter, "Model files (*.pmd;*.pmx)", "モデルファイル(*.pmd;*.pmx)"},
    {kMsgMqoFilter, "Metasequoia files (*.mqo)", "メタセコイアファイル(*.mqo)"},
    {kMsgAllFiles, "All files", "すべてのファイル"},
    {kMsgModelUnreadable, "Cannot read the model file %s\n",
     "モデルファイル %s が読み込めませんでした\n"},
    {kMsgModelOutOfMemory, "Out of memory while reading the model file %s\n",
     "モデルファイル %s の読み込み中にメモリの確保に失敗しました\n"},
    {kMsgNotAModel, "%s is not a PMD, PMX or MQO model file\n",
     "モデルファイル %s は PMD、PMX、MQO のいずれの形式でもありません\n"},
    {kMsgModelInstanceFailed, "Cannot make a model from the model file %s\n",
     "モデルファイル %s のモデル基本データからモデルデータへの変換に失敗しました\n"},
    {kMsgMotionAlone,
     "%s is a motion file: a motion alone has nothing to show; give it with a model: "
     "tandoria MODEL --motion FILE.vmd\n",
     "%s はモーションファイルです。モーションだけでは表示するものがありません。"
     "モデルと一緒に指定してください: tandoria モデル --motion ファイル.vmd\n"},
    // Notes on a load that succeeds carry a prefix of their own: they are no
    // errors.
    {kMsgPmxSkippedImpulseMorphs, "PMX Load Note : skipped %zu impulse morph(s)\n",
     "PMX Load Note : インパルスモーフ %zu 個を読み飛ばしました\n"},
    {kMsgPmxSkippedSoftBodies, "PMX Load Note : skipped %u soft body(ies)\n",
     "PMX Load Note : ソフトボディ %u 個を読み飛ばしました\n"},
    {kMsgFileTooLarge,
     "%s is %lld bytes, more than the %lld such a file may have: it was not read\n",
     "%s は %lld バイトあり、この種類のファイルの上限 %lld "
     "バイトを超えているため読み込みませんでした\n"},
    {kMsgLoadCancelled, "The load of the model file %s was stopped while baking its motions\n",
     "モデルファイル %s の読み込みをモーションの計算中に中止しました\n"},
    {kMsgBakeProgress, "Baking motion %d: %d%%", "モーション %d を計算中: %d%%"},
    {kMsgBakeRunning, "Baking the motions: %d%%", "モーションを計算中: %d%%"},
    {kMsgBakeWaiting, "Waiting for the motion to bake: %d%%",
     "モーションの計算を待っています: %d%%"},
    {kMsgTooManyMotions, "The model on screen cannot take the motion %s: it has too many\n",
     "表示中のモデルにはモーション %s をこれ以上追加できません\n"},
    {kMsgDanceNeedsBones, "The model on screen has no bones to dance %s with\n",
     "表示中のモデルにはダンス %s を適用するボーンがありません\n"},
    {kMsgBakeFailed, "The motion %s could not be baked\n", "モーション %s の計算に失敗しました\n"},
    {kMsgBakeFailedMark, "%s (failed)", "%s（失敗）"},
    {kMsgModelChanged,
     "The model file %s changed since it was loaded: load it again to add a dance\n",
     "モデルファイル %s "
     "は読み込み後に変更されています。ダンスを追加するには読み込み直してください\n"},
    {kMsgScreenshotFailed, "Cannot save the screenshot %s\n",
     "スクリーンショット %s を保存できませんでした\n"},
    {kMsgNothingToExport, "No model is loaded: nothing to export\n",
     "モデルが読み込まれていないため、書き出すものがありません\n"},
    {kMsgExportFolderFailed, "Cannot create the export folder %s\n",
     "書き出し先のフォルダ %s を作れません\n"},
    {kMsgNoSpace, "Not enough free space for the export to %s: it needs %s, %s free\n",
     "%s への書き出しには空き容量が足りません: 必要 %s、空き %s\n"},
    {kMsgExportProgress, "Exporting frame %d of %d to %s", "書き出し中 %d / %d 枚 → %s"},
    {kMsgExportDone, "Export done: %d image(s) in %s\n", "%d 枚の画像を %s に書き出しました\n"},
    {kMsgExportStopped,
     "Cannot save the image file %s: the export stopped; the %d image(s) before it are kept in "
     "%s\n",
     "画像ファイル %s の保存に失敗したため書き出しを中断しました（書き出し済みの %d 枚は %s "
     "に残ります）\n"},
    {kMsgExportProgressLeft, "Exporting frame %d of %d to %s, %s left",
     "書き出し中 %d / %d フレーム → %s（残り %s）"},
    {kMsgExportVideo, "Export video", "動画出力"},
    {kMsgExportAsImages, "Output: images", "出力：連番画像"},
    {kMsgExportAsVideo, "Output: video", "出力：動画"},
    {kMsgVideoDone, "Video export done: %d frame(s), %s, in %s\n",
     "%d フレームの動画（%s）を %s に書き出しました\n"},
    {kMsgVideoNoEncoder, "Cannot export a video: this FFmpeg has no %s encoder\n",
     "動画を書き出せません: この FFmpeg には %s エンコーダがありません\n"},
    {kMsgVideoCreateFailed, "Cannot create the video file %s\n", "動画ファイル %s を作れません\n"},
    {kMsgVideoFailed,
     "Cannot write the video file %s: the export stopped and the file was removed\n",
     "動画ファイル %s を書き出せないため中断し、ファイルを削除しました\n"},
    {kMsgVideoDiskFull,
     "The disk is full: the export stopped after %d of %d frames; %s plays up to there\n",
     "ディスクがいっぱいになったため %d / %d フレームで書き出しを中断しました。%s "
     "はそこまで再生できます\n"},
    {kMsgVideoSongUnreadable, "Cannot read the song %s: the video has no sound\n",
     "曲 %s を読み込めないため、音のない動画を書き出します\n"},
    {kMsgVideoSongRefused, "Cannot read the song %s: no video was written\n",
     "曲 %s を読めないため、動画を書き出しませんでした\n"},
    {kMsgExportRangeEmpty, "The export range %s holds none of the motion's frames 0 to %d\n",
     "書き出し範囲 %s にはモーションのフレーム 0〜%d が一つも含まれません\n"},
    {kMsgNoDemo, "tandoria: the demo model is not installed (looked in: %s)",
     "tandoria: デモモデルがインストールされていません（探した場所: %s）"},
    {kMsgUsage, kUsageEnglish, kUsageJapanese},
    {kMsgUnknownOption, "tandoria: unknown option '%s' (see --help)",
     "tandoria: 不明なオプション '%s' です（--help を参照）"},
    {kMsgNeedsValue, "tandoria: %s needs a value", "tandoria: %s には値が必要です"},
    {kMsgTakesNoValue, "tandoria: %s takes no value", "tandoria: %s は値を取りません"},
    {kMsgBadValue, "tandoria: invalid value '%s' for %s",
     "tandoria: '%s' は %s の値として使えません"},
    {kMsgOneModel, "tandoria: only one MODEL may be given",
     "tandoria: モデルは一つだけ指定できます"},
    {kMsgHeadlessNeedsModel, "tandoria: --headless needs a MODEL (or --demo)",
     "tandoria: --headless にはモデル（または --demo）の指定が必要です"},
    {kMsgPlay, "Play", "再生"},
    {kMsgPause, "Pause", "一時停止"},
    {kMsgTimelineTime, "%s / %s   frame %d / %d", "%s / %s   フレーム %d / %d"},
    {kMsgMotionOf, "Motion %d of %d: %s", "モーション %d / %d：%s"},
    {kMsgKeysTitle, "Keys (F1 or ? closes)", "キー操作（F1 か ? で閉じる）"},
    {kMsgKeySpace, "Space: pause / play", "スペース：一時停止／再生"},
    {kMsgKeySeek, "← →: 1 s back / on (with Shift: 5 s)",
     "← →：1 秒戻る／進む（Shift と一緒に 5 秒）"},
    {kMsgKeyStep, ", . : one frame back / on while paused",
     ", . ：一時停止中に 1 フレーム戻る／進む"},
    {kMsgKeyHome, "Home: back to the start", "Home：先頭に戻る"},
    {kMsgKeyMotion, "PageUp PageDown: previous / next motion",
     "PageUp PageDown：前／次のモーション"},
    {kMsgKeyFullScreen, "F11: full screen on / off", "F11：全画面表示の切り替え"},
    {kMsgKeyHelp, "F1 or ?: this list", "F1 か ?：この一覧"},
    {kMsgKeyTurn, "A D: turn the camera", "A D：カメラを回す"},
    {kMsgKeyTilt, "W S: camera up / down", "W S：カメラを上げる／下げる"},
    {kMsgKeyDistance, "Q E: closer / farther", "Q E：近づく／離れる"},
    {kMsgKeyPanel, "Right click: control panel", "右クリック：コントロールパネル"},
    {kMsgKeyDrop, "Drop files on the window: a model, a dance, a camera motion, a song",
     "ウィンドウにファイルをドロップ：モデル、ダンス、カメラモーション、曲"},
    {kMsgLoadFailedBecause, "  %s", "  %s"},
    {kMsgDropUnknown, "%s is not a model, motion or music file: nothing was changed\n",
     "%s はモデル、モーション、音楽のいずれのファイルでもないため、何も変更しませんでした\n"},
    {kMsgDropUnreadable, "Cannot read the dropped file %s: nothing was changed\n",
     "ドロップされたファイル %s が読めないため、何も変更しませんでした\n"},
    {kMsgDropNeedsModel, "%s is a dance: load a model first, then drop the dance on it\n",
     "%s はダンスのモーションです。先にモデルを読み込んでから、その上にドロップしてください\n"},
    {kMsgDropNoKeys, "%s holds no bone, morph or camera keys: nothing was changed\n",
     "%s にはボーン、表情、カメラのキーがないため、何も変更しませんでした\n"},
    {kMsgSettingsDamaged, "The settings file %s is damaged at line %d and was ignored\n",
     "設定ファイル %s の %d 行目が壊れているため、ファイルを無視しました\n"},
    {kMsgSettingsUnreadable, "The settings file %s cannot be read and was ignored\n",
     "設定ファイル %s が読めないため無視しました\n"},
    {kMsgSettingsNotSaved, "Cannot save the settings file %s\n",
     "設定ファイル %s を保存できませんでした\n"},
    {kMsgSettingsSetAside,
     "The settings file %s is damaged at line %d: it was moved to %s and the defaults are used\n",
     "設定ファイル %s の %d 行目が壊れているため、%s に移して既定の設定を使います\n"},
    {kMsgMotionTooLong,
     "%sThe motion runs to frame %u: its keys would pass the 2 GiB of key data a model can "
     "hold, so it is not baked\n",
     "%sモーションの最終フレーム %u が大きすぎるため、"
     "キーデータがモデル１体分の上限（2 GiB）を越えます。このモーションは焼き込みません\n"},
    {kMsgBoneTranslationTooFar,
     "%sBone \"%s\" has translation keys past ±%.0f units, where no model can mean a place; "
     "%d sample(s) of this motion were put at the rest position instead\n",
     "%sボーン「%s」の移動キーがモデルの位置としてありえない ±%.0f を越えているため、"
     "このモーションの %d 個のサンプルを初期位置にしました\n"},
    {kMsgCacheFolderUnusable, "The bake cache folder %s %s: motions are baked without the cache\n",
     "モーションキャッシュのフォルダ %s は%s。キャッシュを使わずにモーションを計算します\n"},
    {kMsgCacheNotCreated, "cannot be created", "作成できません"},
    {kMsgCacheNotWritable, "cannot be written to", "書き込めません"},
    {kMsgCacheFull, "is full", "空き容量がありません"},
    {kMsgCacheEntryDropped,
     "The bake cache entry %s cannot be used (%s): it was removed and the motion is baked again\n",
     "モーションキャッシュ %s は使えないため削除しました（%s）。モーションを計算し直します\n"},
    {kMsgCacheTruncated, "cut short", "途中で切れています"},
    {kMsgCacheDamaged, "damaged", "壊れています"},
    {kMsgCacheForeign, "not an entry of this motion", "このモーションのものではありません"},
    {kMsgCacheOutdated, "made by another version", "別のバージョンで作られています"},
    {kMsgSongUnreadable, "Cannot read the song %s: the dance plays without it\n",
     "曲 %s を読めません。ダンスは曲なしで再生します\n"},
    {kMsgSongUndecodable,
     "%s is not a song that can be played (WAV, Ogg Vorbis or Opus, FLAC, MP3, AAC/M4A): the "
     "dance plays without it\n",
     "%s は再生できる曲ではありません（WAV、Ogg Vorbis・Opus、FLAC、MP3、AAC・M4A）。ダンスは"
     "曲なしで再生します\n"},
    {kMsgNoSoundDevice, "No sound device (%s): the dance plays without its song\n",
     "サウンドデバイスがありません（%s）。ダンスは曲なしで再生します\n"},
    {kMsgSongTooLarge, "The song %s is too large to hold: the dance plays without it\n",
     "曲 %s は大きすぎて読み込めません。ダンスは曲なしで再生します\n"},
    {kMsgSongFailed, "The song %s stopped on an error: the dance plays on without it\n",
     "曲 %s の読み込みがエラーで止まりました。ダンスは曲なしで再生を続けます\n"},
    {kMsgCameraUnreadable, "Cannot read the camera motion %s\n",
     "カメラモーション %s を読めません\n"},
    {kMsgNoCameraKeys, "%s holds no camera keys: the camera stays as it was\n",
     "%s にはカメラのキーがありません。カメラはそのままです\n"},
    {kMsgDanceCamera, "Dance camera", "ダンスのカメラ"},
    {kMsgFreeCamera, "Free camera", "自由カメラ"},
    {kMsgAudioCount, "tandoria: give --audio once, or once for each --motion",
     "tandoria: --audio は一度だけか、--motion ごとに一度ずつ指定してください"},
    {kMsgKeyCamera, "C: the dance's camera / the free camera", "C：ダンスのカメラ／自由カメラ"},
    {kMsgLightUnreadable, "Cannot read the light motion %s\n", "照明モーション %s を読めません\n"},
    {kMsgNoLightKeys, "%s holds no light keys: the light stays as it was\n",
     "%s には照明のキーがありません。照明はそのままです\n"},
    {kMsgBadLightKeys, "%s: light keys with bad values keep the key before them\n",
     "%s：値の壊れた照明のキーは、その前のキーのままにします\n"},
    {kMsgShadowsOn, "Shadows: on", "影：あり"},
    {kMsgShadowsOff, "Shadows: off", "影：なし"},
    {kMsgFloorOn, "Floor: on", "床：あり"},
    {kMsgFloorOff, "Floor: off", "床：なし"},
    {kMsgBackgroundColour, "Background", "背景色"},
    {kMsgLibraryMissing, "tandoria: %s is not installed; this feature is not available\n",
     "tandoria: %s がインストールされていないため、この機能は使えません\n"},
    {kMsgSceneFull, "A scene holds at most %d models: %s is left out\n",
     "シーンに置けるモデルは %d 体までです: %s は読み込みません\n"},
    {kMsgSceneTitle, "Scene: %d of %d models", "シーン: モデル %d / %d 体"},
    {kMsgAddModel, "Add model", "モデル追加"},
    {kMsgRemoveModel, "Remove", "取り除く"},
    {kMsgSaveScene, "Save scene", "シーン保存"},
    {kMsgScenePlace, "x %.1f   z %.1f   turn %.0f°", "x %.1f   z %.1f   回転 %.0f°"},
    {kMsgTurnLeft, "turn −", "回転 −"},
    {kMsgTurnRight, "turn +", "回転 +"},
    {kMsgSceneUnreadable, "Cannot read the scene file %s\n", "シーンファイル %s を読めません\n"},
    {kMsgNotASceneFile,
     "%s is not a Tandoria scene file (its first line is not \"tandoria-scene\")\n",
     "%s は Tandoria のシーンファイルではありません（１行目が「tandoria-scene」ではありません）\n"},
    {kMsgSceneVersion,
     "The scene file %s is of version %d; this viewer reads version %d: it was not opened\n",
     "シーンファイル %s はバージョン %d です。このビューアが読めるのはバージョン %d "
     "のため、開きませんでした\n"},
    {kMsgSceneDamaged, "The scene file %s is damaged at line %d: it was not opened\n",
     "シーンファイル %s の %d 行目が壊れているため、開きませんでした\n"},
    {kMsgSceneModelsLeftOut,
     "The scene file %s names %d models: the first %d were opened and the rest left out\n",
     "シーンファイル %s には %d 体のモデルがあります。最初の %d 体だけを開き、残りは省きました\n"},
    {kMsgSceneNotSaved, "Cannot save the scene file %s\n",
     "シーンファイル %s を保存できませんでした\n"},
    {kMsgScenePathUnwritable,
     "Cannot save the scene file %s: the path \"%s\" is not a full path or holds a line break "
     "or a control character\n",
     "シーンファイル %s "
     "を保存できませんでした。パス「%s」が絶対パスでないか、改行か制御文字を含んでいます\n"},
    {kMsgSceneValueUnwritable, "Cannot save the scene file %s: the value of %s is out of range\n",
     "シーンファイル %s を保存できませんでした。%s の値が範囲外です\n"},
    {kMsgSaveSceneTitle, "Save the scene", "シーンを保存"},
    {kMsgSceneFilter, "Scene files (*.tandoria)", "シーンファイル(*.tandoria)"},
    {kMsgSceneEmpty, "The scene file %s names no model\n",
     "シーンファイル %s にはモデルがありません\n"},
    {kMsgSceneSaved, "Saved the scene as %s\n", "シーンを %s に保存しました\n"},
};

// The array's length is deduced from its rows, so a row added or dropped without the matching
// change to MessageId stops the build here. kMessageCount is also the bound that MessageIn checks.
static_assert(std::size(kMessages) == kMessageCount, "one row per message");

// Walks the rows at compile time and demands that row i carries id i. A duplicated id or two
// swapped rows make it false. For example, if the kMsgPlay and kMsgPause rows traded places, the
// row at kMsgPlay's position would carry kMsgPause.
constexpr bool RowsInIdOrder() {
  // Only the static_assert below evaluates this, so the loop costs nothing at run time.
  for (size_t i = 0; i < std::size(kMessages); ++i) {
    if (kMessages[i].id != static_cast<MessageId>(i)) return false;
  }
  return true;
}
// Together with the size check above, this guarantees that kMessages[id] is the row of id for
// every id from 0 to kMessageCount - 1, so MessageIn needs no search.
static_assert(RowsInIdOrder(), "rows in MessageId order");

// -1 until the environment was read or a language was set.
std::atomic<int> g_language{-1};

// Follows the usual locale precedence: LC_ALL, then LC_MESSAGES, then LANG. A variable that is set
// but empty counts as unset. For example, (null, "", "de_DE") gives "de_DE", and three unset
// variables give nullptr.
const char* FirstSet(const char* a, const char* b, const char* c) {
  for (const char* v : {a, b, c}) {
    if (v && *v) return v;
  }
  return nullptr;
}

}  // namespace

// Maps the locale variables to one of the two languages. The arguments are raw values, and any of
// them may be null, which lets tests pass them directly.
Language LanguageFromLocale(const char* lc_all, const char* lc_messages, const char* lang) {
  // With LC_ALL="C" and LANG="ja_JP.UTF-8", the answer is English: a set LC_ALL wins even when a
  // later variable names Japanese.
  const char* locale = FirstSet(lc_all, lc_messages, lang);
  // No usable locale at all falls back to English.
  if (!locale) return kEnglish;
  const std::string_view name = locale;
  // "ja", "ja_JP", "ja_JP.UTF-8", "ja_JP.eucJP@..."; "japanese" is an old alias.
  const bool japanese = name == "ja" || name.substr(0, 3) == "ja_" || name.substr(0, 3) == "ja." ||
                        name.substr(0, 8) == "japanese";
  // Any name that is not Japanese gives English; no third language exists here.
  return japanese ? kJapanese : kEnglish;
}

// Reads the environment on the first call only and caches the answer in g_language. Later changes
// to the variables go unseen, and a SetLanguage made before the first call keeps the environment
// from being read at all.
Language CurrentLanguage() {
  int language = g_language.load();
  // -1 marks "not decided yet". Once a language is stored, every later call returns it without
  // calling getenv.
  if (language < 0) {
    language =
        LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    // Two threads arriving here together would both read the same variables and store the same
    // value.
    g_language.store(language);
  }
  return static_cast<Language>(language);
}

// Overrides the cached language from then on, whether or not the environment was read. Msg calls
// made afterwards use it. Text pointers handed out earlier keep pointing at the old language's
// literals.
void SetLanguage(Language language) { g_language.store(language); }

// Returns the text of id in the given language without consulting the cached language, so a caller
// can show a text in a language other than the current one.
const char* MessageIn(Language language, MessageId id) {
  // An id outside 0 to kMessageCount - 1 gets an empty text rather than reading past the table.
  if (id < 0 || id >= kMessageCount) return "";
  // Indexing by id is correct only because of the size and order assertions above.
  const MESSAGE_TEXT& row = kMessages[id];
  // Only kJapanese selects the Japanese text; any other value gets the English one. For example,
  // kMsgPlay gives "再生" for kJapanese and "Play" otherwise.
  return language == kJapanese ? row.japanese : row.english;
}

// The form callers use: the current language, first read from the environment or set by
// SetLanguage.
const char* Msg(MessageId id) { return MessageIn(CurrentLanguage(), id); }

}  // namespace plat
