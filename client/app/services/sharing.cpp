/*
 * Turns paths into shareable items and carries the dialogs' link and user requests to the
 * platform. A path is first confined to the task's folder, then looked up in the local tree; only
 * an item found there and not listed yet costs a platform call for its edit right. The calls with
 * a receiver copy their arguments into a job, build the answer there and pass it to the callback.
 * A std::exception ends inside the job as an empty, null or false answer, so the callback has no
 * separate error path.
 */
#include "services/sharing.h"

#include <QFileInfo>

#include <exception>
#include <iostream>

#include "api/apimanager.h"
#include "fs/fileinfo.h"
#include "fs/folderlistsmanager.h"
#include "fs/namefilters.h"
#include "services/jobs.h"
#include "services/taskfolderpath.h"

namespace {

using sharing_paths::shareTask;

// Returned by value and fetched again for each request; nothing here keeps a client between calls.
apifunctions client() { return apimanager::instance()->get_api_client(); }

// Copies the fields out, so the result does not depend on the node afterwards. canEdit stays false
// until the caller has asked for the right.
SharedItem itemOf(const BaseFileInfo& node, bool folder, std::uint64_t size) {
  SharedItem item;
  item.id = node.id;
  item.parentId = node.parent_id;
  item.name = QString::fromStdString(node.name);
  item.size = size;
  item.isFolder = folder;
  return item;
}

// The right is asked by folder: a file's caller passes the id of the parent, a folder's caller its
// own.
bool editRight(std::int64_t folderId) { return client().get_rights_list(folderId, 8); }

// The local checks come first and the platform request last. Every early return leaves item.id at
// 0, which callers read as "cannot be shared".
ResolvedShareItem resolveFile(const QString& path, const std::set<std::int64_t>& known) {
  ResolvedShareItem out;
  QString root;
  const QString resolved = sharing_paths::insideShareTask(path, &root);
  if (resolved.isEmpty()) return out;
  // Hidden means below a dot-folder inside the task folder: the task folder's own place does
  // not make everything in it unshareable.
  if (is_ignored_path_in(resolved.toStdString(), root.toStdString(), true)) return out;
  auto node = folderlistsmanager::get_instance()->find_node_by_path(shareTask, resolved.toStdString(),
                                                                     folderlistsmanager::local_tree);
  // The cast gives null for a missing node as well as for one that is not a file, so one test
  // covers both. An id of 0 is refused too, since it would read as "not found" in the result.
  auto* file = dynamic_cast<FileInfoCustom*>(node.get());
  if (!file || file->id == 0 || known.count(file->id)) return out;
  out.item = itemOf(*file, false, file->size);
  out.item.canEdit = editRight(out.item.parentId);
  out.path = resolved;
  return out;
}

// The id is looked up before the folder itself, so an unknown or already listed folder ends here
// without the second lookup or the rights request.
ResolvedShareItem resolveFolder(const QString& path, const std::set<std::int64_t>& known) {
  ResolvedShareItem out;
  QString root;
  const QString resolved = sharing_paths::insideShareTask(path, &root);
  if (resolved.isEmpty()) return out;
  folderlistsmanager* trees = folderlistsmanager::get_instance();
  const std::int64_t id =
      trees->get_id_by_path(shareTask, resolved.toStdString(), false, true, folderlistsmanager::local_tree);
  if (id == 0 || known.count(id)) return out;
  auto folder = trees->find_folder_by_path(shareTask, resolved.toStdString(), folderlistsmanager::local_tree);
  if (!folder) return out;
  out.item = itemOf(*folder, true, folder->size);
  // Replaces the id copied from the node: the id tested against the known ones is then also the
  // one returned and the one whose right is asked.
  out.item.id = id;
  out.item.canEdit = editRight(id);
  out.path = resolved;
  return out;
}

// What the platform calls take: file records by id, folder ids.
std::vector<std::unique_ptr<FileInfoCustom>> fileRecords(const std::vector<std::int64_t>& ids) {
  // Each record has its own allocation, so its address stays the same when the vector grows. Only
  // the id is filled in.
  std::vector<std::unique_ptr<FileInfoCustom>> out;
  for (std::int64_t id : ids) {
    out.push_back(std::make_unique<FileInfoCustom>());
    out.back()->id = id;
  }
  return out;
}

// The pointers are borrowed: the records must outlive the platform call, which is why the callers
// hold them in a local variable instead of passing a temporary.
std::vector<const FileInfoCustom*> pointers(const std::vector<std::unique_ptr<FileInfoCustom>>& records) {
  std::vector<const FileInfoCustom*> out;
  for (const auto& r : records) out.push_back(r.get());
  return out;
}

// Converts element by element. Ids are expected to be positive: -1 would become
// 18446744073709551615.
std::vector<std::uint64_t> unsignedIds(const std::vector<std::int64_t>& ids) {
  return std::vector<std::uint64_t>(ids.begin(), ids.end());
}

class ProgramSharing : public SharingService {
 public:
  // QFileInfo follows symbolic links, so a link to a folder is resolved as a folder. A path that
  // is neither file nor folder, or does not exist, falls through to the empty item.
  ResolvedShareItem resolve(const QString& path, const KnownShareItems& known) override {
    try {
      const QFileInfo info(path);
      if (info.isFile()) return resolveFile(path, known.files);
      if (info.isDir()) return resolveFolder(path, known.folders);
    } catch (const std::exception&) {
      // An item that cannot be resolved is left out.
    }
    return {};
  }

  void resolveLater(const QString& path, KnownShareItems known, QObject* receiver,
                    std::function<void(ResolvedShareItem)> done) override {
    // The path and the known ids are captured by value because the job may run after the caller
    // has returned.
    appjobs::run(receiver, [this, path, known] { return resolve(path, known); }, std::move(done));
  }

  void dialogData(QObject* receiver, std::function<void(ShareDialogData)> done) override {
    appjobs::run(
        receiver,
        [] {
          ShareDialogData data;
          try {
            apifunctions api = client();
            // The account is asked first: if that throws, the settings are not asked and both stay
            // null; if only the second request throws, the account is kept. release() moves
            // ownership into a shared pointer, which lets the result be copied.
            data.account = std::shared_ptr<accountinfos>(api.get_account_infos().first.release());
            data.config = std::shared_ptr<serverconfig>(api.get_public_config().release());
          } catch (const std::exception&) {
          }
          return data;
        },
        std::move(done));
  }

  void createShareLink(ShareLinkEmail link, std::vector<std::int64_t> fileIds, std::vector<std::int64_t> folderIds,
                       QObject* receiver, std::function<void(CreatedShareLink)> done) override {
    appjobs::run(
        receiver,
        [link, fileIds, folderIds]() mutable {
          CreatedShareLink out;
          // The platform call works on this copy, so what it writes into the link reaches the
          // callback. After a failure the callback still gets a link to work with.
          out.link = link;
          try {
            const auto files = fileRecords(fileIds);
            out.ok = client().create_share_link(out.link, nullptr, pointers(files), unsignedIds(folderIds));
          } catch (const std::exception&) {
            out.ok = false;
          }
          return out;
        },
        std::move(done));
  }

  void sendShareLink(ShareLinkEmail link, std::vector<std::int64_t> fileIds, std::vector<std::int64_t> folderIds,
                     std::vector<ShareLinkEmail::Recipient> recipients, QObject* receiver,
                     std::function<void(bool)> done) override {
    appjobs::run(
        receiver,
        [link, fileIds, folderIds, recipients]() mutable {
          try {
            const auto files = fileRecords(fileIds);
            return client().send_share_link_by_email(link, nullptr, pointers(files), unsignedIds(folderIds),
                                                     recipients);
          } catch (const std::exception&) {
            // A refusal and an exception both arrive as false; the callback cannot tell them
            // apart.
            return false;
          }
        },
        std::move(done));
  }

  void searchUsers(const QString& query, QObject* receiver, std::function<void(user_search_result)> done) override {
    appjobs::run(
        receiver,
        [query] {
          try {
            return client().search_users(query);
          } catch (const std::exception& e) {
            std::cerr << "Error fetching users: " << e.what() << std::endl;
            // To the callback a failed search looks like one without matches; only the error
            // output tells the difference.
            return user_search_result();
          }
        },
        std::move(done));
  }

  void createUploadLink(UploadLink link, QObject* receiver, std::function<void(UploadLink)> done) override {
    appjobs::run(
        receiver,
        [link]() mutable {
          try {
            // Only a folder inside the task's folder, named canonically, is looked up; anything
            // else gets no id and so no request.
            const QString folder = sharing_paths::insideShareTask(link.path);
            const std::int64_t id =
                folder.isEmpty() ? 0
                                 : folderlistsmanager::get_instance()->get_id_by_path(
                                       shareTask, folder.toStdString(), false, true, folderlistsmanager::local_tree);
            // On failure the key stays empty (the platform never sets it without an id).
            if (id != 0 && !client().create_upload_link(static_cast<std::uint64_t>(id), link))
              std::cout << "error : create ulink" << std::endl;
          } catch (const std::exception&) {
            std::cout << "error : create ulink" << std::endl;
          }
          return link;
        },
        std::move(done));
  }

  void updateUploadLink(UploadLink link, QObject* receiver, std::function<void(bool)> done) override {
    appjobs::run(
        receiver,
        [link] {
          // A refusal and an exception meet in the single log line below.
          bool saved = false;
          try {
            saved = client().update_upload_link(link);
          } catch (const std::exception&) {
            saved = false;
          }
          if (!saved) std::cout << "error : edit ulink" << std::endl;
          return saved;
        },
        std::move(done));
  }
};

}  // namespace

SharingService& programSharing() {
  // Built on the first call, which C++ makes safe across threads, and shared by all callers. Jobs
  // started by resolveLater hold its address.
  static ProgramSharing service;
  return service;
}
