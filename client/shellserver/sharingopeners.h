#pragma once
// The two sharing dialogs the context menu opens: the share-link and e-mail dialog for a list
// of paths, and the upload-link dialog for one folder. The sharing windows install the openers
// when they exist; until then a request is only logged. An opener returns at once; the dialog
// is shown on the GUI thread.
#include <QString>
#include <QStringList>

#include <functional>

namespace sharing_openers {

using ShareLinkOpener = std::function<void(const QStringList& paths)>;
using UploadLinkOpener = std::function<void(const QString& folder)>;

void install(ShareLinkOpener share_link, UploadLinkOpener upload_link);
// Each dialog's own installation; the other opener stays as it is.
void install_share_link(ShareLinkOpener share_link);
void install_upload_link(UploadLinkOpener upload_link);
void uninstall();

void open_share_link(const QStringList& paths);
void open_upload_link(const QString& folder);

}  // namespace sharing_openers
