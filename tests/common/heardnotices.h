#pragma once
// The engine's notices as a test hears them while a `heard_notices` lives: desktop notices as
// "title: text", grouped warnings as (type, text). One double is handed for the process (a
// worker may still post after a test ends); it passes on to the listener of the moment.
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "usernotices.h"

class heard_notices {
 public:
  heard_notices() { notices_double::get().listen(this); }
  ~heard_notices() { notices_double::get().listen(nullptr); }
  heard_notices(const heard_notices&) = delete;
  heard_notices& operator=(const heard_notices&) = delete;

  QStringList notices() const {
    std::lock_guard<std::mutex> g(mutex_);
    return notices_;
  }
  std::vector<std::pair<int, std::string>> warnings() const {
    std::lock_guard<std::mutex> g(mutex_);
    return warnings_;
  }

 private:
  class notices_double final : public UserNotices {
   public:
    static notices_double& get() {
      static notices_double* const handed = [] {
        auto* d = new notices_double();
        user_notices::use(d);
        return d;
      }();
      return *handed;
    }
    void listen(heard_notices* listener) {
      std::lock_guard<std::mutex> g(mutex_);
      listener_ = listener;
    }
    void notify(const QString& title, const QString& text, const QString&) override {
      std::lock_guard<std::mutex> g(mutex_);
      if (listener_) listener_->add_notice(title + QStringLiteral(": ") + text);
    }
    void warnGrouped(int type, const QString& text) override {
      std::lock_guard<std::mutex> g(mutex_);
      if (listener_) listener_->add_warning(type, text.toStdString());
    }

   private:
    std::mutex mutex_;
    heard_notices* listener_ = nullptr;
  };

  void add_notice(const QString& notice) {
    std::lock_guard<std::mutex> g(mutex_);
    notices_ << notice;
  }
  void add_warning(int type, const std::string& text) {
    std::lock_guard<std::mutex> g(mutex_);
    warnings_.emplace_back(type, text);
  }

  mutable std::mutex mutex_;
  QStringList notices_;
  std::vector<std::pair<int, std::string>> warnings_;
};
