// The desktop's file choosers for opening and saving (GTK3's native chooser,
// which also goes through the desktop portal) and opening a folder in the
// file manager.
#include "platform/file_dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <locale.h>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/platform.h"
#include "platform/shared_library.h"

#ifdef TANDORIA_HAVE_GTK
#include <gtk/gtk.h>
#endif

extern char** environ;

namespace plat {
namespace {

std::atomic<FileDialogFn> g_override{nullptr};

#ifdef TANDORIA_HAVE_GTK
// GTK's entry points, loaded with the library when the chooser is first
// shown: the viewer's start links none of GTK.
#define TANDORIA_GTK_FUNCTIONS(X)                   \
  X(gtk_disable_setlocale)                          \
  X(gtk_init_check)                                 \
  X(gtk_events_pending)                             \
  X(gtk_main_iteration)                             \
  X(gtk_file_filter_new)                            \
  X(gtk_file_filter_set_name)                       \
  X(gtk_file_filter_add_pattern)                    \
  X(gtk_file_chooser_add_filter)                    \
  X(gtk_file_chooser_native_new)                    \
  X(gtk_file_chooser_set_current_folder)            \
  X(gtk_file_chooser_set_current_name)              \
  X(gtk_file_chooser_set_do_overwrite_confirmation) \
  X(gtk_native_dialog_run)                          \
  X(gtk_file_chooser_get_filename)                  \
  X(g_free)                                         \
  X(g_object_unref)

struct GTK_API {
#define TANDORIA_GTK_SLOT(name) decltype(&::name) name = nullptr;
  TANDORIA_GTK_FUNCTIONS(TANDORIA_GTK_SLOT)
#undef TANDORIA_GTK_SLOT
};

GTK_API g_gtk;

const GTK_API& Gtk() { return g_gtk; }

// False, with one line logged, when GTK cannot be loaded.
bool LoadGtk() {
  constexpr const char* kLibrary = "libgtk-3.so.0";
  void* library = OpenSharedLibrary(kLibrary);
  const SHARED_SYMBOL symbols[] = {
#define TANDORIA_GTK_SYMBOL(name) {#name, reinterpret_cast<void**>(&g_gtk.name)},
      TANDORIA_GTK_FUNCTIONS(TANDORIA_GTK_SYMBOL)
#undef TANDORIA_GTK_SYMBOL
  };
  if (!library || !ResolveSharedSymbols(&library, 1, symbols, std::size(symbols))) {
    ReportMissingLibrary("GTK 3 (libgtk-3.so.0)");
    return false;
  }
  return true;
}

// The chooser speaks the user's language: the user's locale is set for the
// calling thread alone while GTK starts and while the chooser runs
// (uselocale), never for the process, whose numbers stay those of "C".
class UserLocaleScope {
 public:
  UserLocaleScope() : user_(newlocale(LC_ALL_MASK, "", nullptr)) {
    if (user_ != nullptr) previous_ = uselocale(user_);
  }
  ~UserLocaleScope() {
    if (user_ == nullptr) return;
    uselocale(previous_);
    freelocale(user_);
  }
  UserLocaleScope(const UserLocaleScope&) = delete;
  UserLocaleScope& operator=(const UserLocaleScope&) = delete;

 private:
  locale_t user_;
  locale_t previous_ = nullptr;
};

// GTK's start would set the process locale from the environment, and with
// it the decimal comma of printf and strtod on every thread: it is kept from
// doing so, and whatever a module changes anyway is put back.
bool StartGtk() {
  const UserLocaleScope speak_the_users_language;
  const char* now = std::setlocale(LC_ALL, nullptr);
  const std::string before = now ? now : "C";
  Gtk().gtk_disable_setlocale();
  const bool ready = Gtk().gtk_init_check(nullptr, nullptr) != FALSE;
  now = std::setlocale(LC_ALL, nullptr);
  if (now == nullptr || before != now) std::setlocale(LC_ALL, before.c_str());
  return ready;
}

// GTK starts on first use; a failed start (no display) is not retried.
bool GtkReady() {
  static const bool ready = LoadGtk() && StartGtk();
  return ready;
}

void PumpGtkEvents() {
  while (Gtk().gtk_events_pending()) Gtk().gtk_main_iteration();
}

// GTK's patterns compare case-sensitively; Windows filters do not. Each ASCII
// letter becomes a bracket of both cases ("*.pmd" -> "*.[pP][mM][dD]").
std::string CaseInsensitivePattern(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      const char other =
          lower ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c - 'A' + 'a');
      out.push_back('[');
      out.push_back(c);
      out.push_back(other);
      out.push_back(']');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void AddFilter(GtkFileChooserNative* chooser, const FILE_FILTER& one_filter) {
  if (one_filter.patterns.empty()) return;
  GtkFileFilter* filter = Gtk().gtk_file_filter_new();
  Gtk().gtk_file_filter_set_name(
      filter, one_filter.name.empty() ? one_filter.patterns.c_str() : one_filter.name.c_str());
  std::string_view patterns = one_filter.patterns;
  while (!patterns.empty()) {
    const size_t end = std::min(patterns.find(';'), patterns.size());
    const std::string_view one = patterns.substr(0, end);
    if (!one.empty())
      Gtk().gtk_file_filter_add_pattern(filter, CaseInsensitivePattern(one).c_str());
    patterns.remove_prefix(end < patterns.size() ? end + 1 : end);
  }
  // The chooser takes ownership of the floating filter.
  Gtk().gtk_file_chooser_add_filter(reinterpret_cast<GtkFileChooser*>(chooser), filter);
}

// The filters, the folder, and for saving the question before an existing
// file is replaced and the suggested name (in the folder just set).
void SetUpChooser(GtkFileChooserNative* native, const FILE_DIALOG_REQUEST& request) {
  auto* chooser = reinterpret_cast<GtkFileChooser*>(native);
  AddFilter(native, {request.filter_name, request.patterns});
  for (const FILE_FILTER& filter : request.more_filters) AddFilter(native, filter);
  if (!request.folder.empty() && IsDirectory(request.folder))
    Gtk().gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  if (!request.save) return;
  Gtk().gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.file_name.empty())
    Gtk().gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
}

int ShowGtkChooser(const FILE_DIALOG_REQUEST& request, std::string& path) {
  // Without a display GTK cannot start; do not even try.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return 0;
  const UserLocaleScope speak_the_users_language;
  if (!GtkReady()) return 0;
  GtkFileChooserNative* chooser = Gtk().gtk_file_chooser_native_new(
      request.title.c_str(), nullptr,
      request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (chooser == nullptr) return 0;
  SetUpChooser(chooser, request);
  int chosen = 0;
  if (Gtk().gtk_native_dialog_run(reinterpret_cast<GtkNativeDialog*>(chooser)) ==
      GTK_RESPONSE_ACCEPT) {
    if (gchar* name =
            Gtk().gtk_file_chooser_get_filename(reinterpret_cast<GtkFileChooser*>(chooser))) {
      path = name;
      Gtk().g_free(name);
      chosen = 1;
    }
  }
  Gtk().g_object_unref(chooser);
  // Let the closed chooser's window actually disappear.
  PumpGtkEvents();
  return chosen;
}
#endif

}  // namespace

namespace {

int ShowFileDialog(const FILE_DIALOG_REQUEST& request, std::string& path) {
  if (FileDialogFn fn = g_override.load()) return fn(request, path) != 0 ? 1 : 0;
  if (IsHeadless()) return 0;
#ifdef TANDORIA_HAVE_GTK
  return ShowGtkChooser(request, path);
#else
  (void)request;
  (void)path;
  return 0;
#endif
}

}  // namespace

int ShowOpenFileDialog(const FILE_DIALOG_REQUEST& request, std::string& path) {
  FILE_DIALOG_REQUEST open = request;
  open.save = false;
  return ShowFileDialog(open, path);
}

int ShowSaveFileDialog(const FILE_DIALOG_REQUEST& request, std::string& path) {
  FILE_DIALOG_REQUEST save = request;
  save.save = true;
  return ShowFileDialog(save, path);
}

void SetFileDialogOverride(FileDialogFn fn) { g_override.store(fn); }

int OpenFolderInFileManager(const std::string& folder) {
  if (folder.empty() || !IsDirectory(folder)) return -1;
  // A headless run, or one outside a desktop session, has no desktop to
  // show the folder on.
  if (IsHeadless()) return 0;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return 0;
  std::string program = "xdg-open";
  std::string argument = folder;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // xdg-open and the programs it starts talk on their standard output and
  // error; that is not the user's terminal's business.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  // Reap the child whenever it ends, without waiting for it here.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace plat
