#pragma once
// A small thread-safe record of named values of any copyable type. Records travel between
// threads (the message bus, the sync-error notices, the exception details), so every
// operation holds the record's own mutex for its whole work.
#include <mutex>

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
    std::lock_guard<std::mutex> lock(other.mutex);
    values = other.values;
  }

  // The source is copied under its own lock first and then moved in under the target's
  // lock, so two records assigned to each other from two threads cannot deadlock.
  genericcontainer& operator=(const genericcontainer& other) {
    if (this == &other) return *this;
    map_type copy;
    {
      std::lock_guard<std::mutex> lock(other.mutex);
      copy = other.values;
    }
    std::lock_guard<std::mutex> lock(mutex);
    values.swap(copy);
    values.max_load_factor(1.0f);
    return *this;
  }

  virtual ~genericcontainer() = default;

  // Replaces whatever the key held (of any type) by a copy of value.
  template <class T>
  void set(K key, const T& value) {
    std::lock_guard<std::mutex> lock(mutex);
    values[std::move(key)] = value;
  }

  // A C string is stored as std::string, never as a pointer that could dangle.
  void set(K key, const char* value) { set<std::string>(std::move(key), std::string(value ? value : "")); }
  void set(K key, char* value) { set(std::move(key), static_cast<const char*>(value)); }

  // A missing key raises a plain std::exception; a value of another type raises
  // std::bad_any_cast.
  template <class T>
  T get(K key) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = values.find(key);
    if (it == values.end()) throw std::exception();
    return std::any_cast<T>(it->second);
  }

  bool has_key(K key) const {
    std::lock_guard<std::mutex> lock(mutex);
    return values.find(key) != values.end();
  }

 private:
  using map_type = std::unordered_map<K, std::any>;
  mutable std::mutex mutex;
  map_type values;
};
