#pragma once
// The words that open a request of the local protocol ("<word>|<arguments>\n"), shared by the
// program's server, which dispatches on them, and by its clients, which send them.
namespace request_words {

// File-manager extensions.
inline constexpr char kGetRoot[] = "get_root";          // the folders the overlays cover
inline constexpr char kGetStatus[] = "get_status";      // one path's overlay state
inline constexpr char kGetMenus[] = "get_menus";        // the context menu of a selection
inline constexpr char kCommand[] = "cmd";               // a clicked menu command on a selection
inline constexpr char kMove[] = "m";                    // may this folder move (copy hook)
inline constexpr char kLock[] = "l";                    // lock state query, lock and unlock
inline constexpr char kTexts[] = "t";                   // the context menu's texts
inline constexpr char kStatusChanged[] = "status_changed";  // redraw a path's overlay
inline constexpr char kShareLink[] = "d";               // the share-link dialog
inline constexpr char kUploadLink[] = "u";              // the upload-link dialog
inline constexpr char kNothing[] = "i";                 // answered by nothing
// The program's second start.
inline constexpr char kBringToFront[] = "b";  // a knock: the running instance stays as it is
// The service-monitoring client.
inline constexpr char kIsService[] = "s";       // is this process the service
inline constexpr char kWorkLeft[] = "si";       // work left to do
inline constexpr char kAddTask[] = "a";         // add a task
inline constexpr char kRemoveTask[] = "rst";    // remove a task
inline constexpr char kTasksJson[] = "gst";     // the tasks as JSON
inline constexpr char kFoldersJson[] = "gdl";   // the platform's folders as JSON
inline constexpr char kReport[] = "brr";        // a diagnostic report
inline constexpr char kInstallerPath[] = "ds";  // the service installer's path
inline constexpr char kUpdatePath[] = "dsu";    // the update installer's path
inline constexpr char kUpdateState[] = "upd";   // the update state

}  // namespace request_words
