#pragma once
// A small thread-safe record of named values of any copyable type. Records travel between
// threads (the message bus, the sync-error notices, the exception details), so every
// operation holds the record's own mutex for its whole work.
#include <QMutex>
#include <QMutexLocker>

#include <any>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

template <class K>
class genericcontainer {
 public:
  genericcontainer() { values.max_load_factor(1.0f); }

  genericcontainer(const genericcontainer& other) {
    values.max_load_factor(1.0f);
    QMutexLocker lock(&other.mutex);
    values = other.values;
  }

  // The source is copied under its own lock first and then moved in under the target's
  // lock, so two records assigned to each other from two threads cannot deadlock.
  genericcontainer& operator=(const genericcontainer& other) {
    if (this == &other) return *this;
    map_type copy;
    {
      QMutexLocker lock(&other.mutex);
      copy = other.values;
    }
    QMutexLocker lock(&mutex);
    values.swap(copy);
    values.max_load_factor(1.0f);
    return *this;
  }

  virtual ~genericcontainer() = default;

  // Replaces whatever the key held (of any type) by a copy of value.
  template <class T>
  void set(K key, const T& value) {
    QMutexLocker lock(&mutex);
    values[std::move(key)] = value;
  }

  // A C string is stored as std::string, never as a pointer that could dangle.
  void set(K key, const char* value) { set<std::string>(std::move(key), std::string(value ? value : "")); }

  // A missing key raises a plain std::exception; a value of another type raises
  // std::bad_any_cast.
  template <class T>
  T get(K key) const {
    QMutexLocker lock(&mutex);
    auto it = values.find(key);
    if (it == values.end()) throw std::exception();
    return std::any_cast<T>(it->second);
  }

  bool has_key(K key) const {
    QMutexLocker lock(&mutex);
    return values.find(key) != values.end();
  }

 private:
  using map_type = std::unordered_map<K, std::any>;
  mutable QMutex mutex;
  map_type values;
};
