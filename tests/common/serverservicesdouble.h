#pragma once
// What tests hand a local server in place of the program's update offer and dialogs: no update
// unless a test offers one, and the dialogs a test watches; a dialog nobody watches counts as
// no GUI (nothing is shown). Set what a test watches before its server starts.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "serverservices.h"

namespace servertest {

struct TestUpdates final : UpdateOffer {
  bool updateAvailable() override { return available.load(); }
  std::string updatePath() override {
    std::lock_guard<std::mutex> lock(m);
    return path;
  }
  std::string latestVersion() override {
    std::lock_guard<std::mutex> lock(m);
    return latest;
  }
  void offer(const std::string& installer, const std::string& version) {
    {
      std::lock_guard<std::mutex> lock(m);
      path = installer;
      latest = version;
    }
    available = true;
  }

  std::atomic<bool> available{false};

 private:
  std::mutex m;
  std::string path;
  std::string latest;
};

struct TestDialogs final : UserDialogs {
  using Message = std::function<void(int type, int buttons, const QString& text, const QString& details,
                                     std::function<void(int result)> finished)>;
  bool showMessage(int type, int buttons, const QString& text, const QString& details,
                   std::function<void(int result)> finished) override {
    if (!message) return false;
    message(type, buttons, text, details, std::move(finished));
    return true;
  }
  bool openShareLink(const QStringList& paths) override {
    if (!shareLink) return false;
    shareLink(paths);
    return true;
  }
  bool openUploadLink(const QString& folder) override {
    if (!uploadLink) return false;
    uploadLink(folder);
    return true;
  }

  Message message;
  std::function<void(const QStringList& paths)> shareLink;
  std::function<void(const QString& folder)> uploadLink;
};

}  // namespace servertest
