/*
 * Runs registry scripts and writes or removes the registry keys of a type library. A script passes
 * through stages: placeholders are replaced in the text, the text is cut into tokens, and a
 * recursive-descent parser turns these into one tree per root key. Only then does a recursive walk
 * over the trees touch the registry, one walk for registering and another for unregistering. The
 * type-library calls use no script and build their key paths directly. Failures come back as
 * HRESULTs, and changes made before a failure stay in place.
 */
#include "oscompat/registrar.h"

#include <cctype>
#include <memory>
#include <strings.h>

#include "oscompat/com/interfaces.h"
#include "oscompat/registry.h"

namespace oscompat::registrar {
namespace reg = oscompat::registry;
using com::HRESULT;
using com::S_OK;

namespace {

struct value_def {
  std::uint32_t type = reg::REG_SZ;
  std::vector<std::uint8_t> data;
};

// One entry of a block, a key or a "val", told apart by is_value. The parser leaves children empty
// for a "val", and refuses one with ForceRemove or Delete.
struct node {
  bool is_value = false;  // "val name = ..."
  bool no_remove = false;
  bool force_remove = false;
  bool delete_only = false;
  std::string name;
  bool has_value = false;  // a key's default value, or the value of a "val"
  value_def value;
  std::vector<node> children;
};

struct root {
  reg::hive hive;
  std::vector<node> keys;
};

bool same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Copies the script to `out`, with %NAME% replaced by the value whose name matches without regard
// to case. When two entries match, the later one wins, as the loop runs on to the end.
bool substitute(const std::string& script, const replacements& values, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '%') {
      out->push_back(script[i]);
      continue;
    }
    std::size_t end = script.find('%', i + 1);
    if (end == std::string::npos) return false;
    std::string name = script.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out->push_back('%');
    } else {
      const std::string* found = nullptr;
      for (const auto& [k, v] : values) {
        if (same(k, name.c_str())) found = &v;
      }
      if (!found) return false;
      out->append(*found);
    }
    // Resumes after the closing "%", so an inserted value is not itself scanned for placeholders.
    i = end;
  }
  return true;
}

// `quoted` keeps a name such as '{' or '=' in single quotes from being taken for punctuation,
// since is() matches unquoted tokens only.
struct token {
  std::string text;
  bool quoted = false;
  bool is(const char* s) const { return !quoted && text == s; }
};

// A quote opens a quoted token only where a token starts; inside a plain word it is an ordinary
// character. Braces and "=" get no special treatment either, so "a={" is one token.
bool tokenize(const std::string& s, std::vector<token>* out) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    token t;
    if (s[i] == '\'') {
      t.quoted = true;
      ++i;
      while (true) {
        if (i >= s.size()) return false;  // unterminated
        if (s[i] == '\'') {
          // 'it''s' reads as it's: the doubled quote adds one character and the token goes on.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            t.text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text.push_back(s[i++]);
      }
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) t.text.push_back(s[i++]);
    }
    out->push_back(std::move(t));
  }
  return true;
}

// The methods share pos_, the next token to read, and move it past what they accept. A false
// result ends the whole parse, so pos_ is not wound back.
class parser {
 public:
  explicit parser(std::vector<token> tokens) : t_(std::move(tokens)) {}

  bool parse(std::vector<root>* roots) {
    while (pos_ < t_.size()) {
      root r;
      const token& name = t_[pos_++];
      if (name.quoted) return false;
      if (same(name.text, "HKCR") || same(name.text, "HKEY_CLASSES_ROOT")) {
        r.hive = reg::hive::classes_root;
      } else if (same(name.text, "HKCU") || same(name.text, "HKEY_CURRENT_USER")) {
        r.hive = reg::hive::current_user;
      } else if (same(name.text, "HKLM") || same(name.text, "HKEY_LOCAL_MACHINE")) {
        r.hive = reg::hive::local_machine;
      } else {
        return false;
      }
      if (!expect("{") || !block(&r.keys)) return false;
      roots->push_back(std::move(r));
    }
    return true;
  }

 private:
  bool expect(const char* s) {
    if (pos_ >= t_.size() || !t_[pos_].is(s)) return false;
    ++pos_;
    return true;
  }
  bool more() const { return pos_ < t_.size(); }

  // The entries of a block up to its closing brace.
  bool block(std::vector<node>* entries) {
    while (true) {
      if (!more()) return false;
      if (t_[pos_].is("}")) {
        ++pos_;
        return true;
      }
      node n;
      if (!entry(&n)) return false;
      entries->push_back(std::move(n));
    }
  }

  bool entry(node* n) {
    // Modifiers may come in any order before the name. The first token that is quoted or none of
    // these words is the name, so a key called Delete has to be written 'Delete'.
    while (more() && !t_[pos_].quoted) {
      const std::string& w = t_[pos_].text;
      if (same(w, "NoRemove")) {
        n->no_remove = true;
      } else if (same(w, "ForceRemove")) {
        n->force_remove = true;
      } else if (same(w, "Delete")) {
        n->delete_only = true;
      } else if (same(w, "val")) {
        n->is_value = true;
      } else {
        break;
      }
      ++pos_;
    }
    if (!more() || t_[pos_].is("{") || t_[pos_].is("}") || t_[pos_].is("=")) return false;
    n->name = t_[pos_++].text;
    if (n->is_value && (n->force_remove || n->delete_only)) return false;
    if (more() && t_[pos_].is("=")) {
      ++pos_;
      if (!value(&n->value)) return false;
      n->has_value = true;
    } else if (n->is_value) {
      return false;
    }
    // A key's block follows its optional default value. For a "val" a brace here is left to
    // block(), which fails on it as an entry without a name.
    if (!n->is_value && more() && t_[pos_].is("{")) {
      ++pos_;
      if (!block(&n->children)) return false;
    }
    return true;
  }

  // Turns a type letter and a text into the registry's raw bytes. The type must be unquoted; the
  // text may be either.
  bool value(value_def* v) {
    if (pos_ + 1 >= t_.size() || t_[pos_].quoted) return false;
    const std::string type = t_[pos_++].text;
    const std::string text = t_[pos_++].text;
    if (same(type, "s") || same(type, "e")) {
      v->type = same(type, "s") ? reg::REG_SZ : reg::REG_EXPAND_SZ;
      v->data = reg::utf8_to_reg_sz(text);
    } else if (same(type, "d")) {
      if (text.empty()) return false;
      unsigned long long x = 0;
      std::size_t used = 0;
      try {
        // Base 0 takes the base from the prefix, so "0x1F" and "31" both give 31. stoull throws on
        // text without a number, and on a number too large for it.
        x = std::stoull(text, &used, 0);
      } catch (...) {
        return false;
      }
      if (used != text.size() || x > 0xFFFFFFFFull) return false;
      v->type = reg::REG_DWORD;
      // Lowest byte first: 258 is stored as 02 01 00 00.
      for (int i = 0; i < 4; ++i) v->data.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    } else if (same(type, "b")) {
      if (text.size() % 2) return false;
      v->type = reg::REG_BINARY;
      for (std::size_t i = 0; i < text.size(); i += 2) {
        // Both digits are checked first because stoul would also take a sign or a space, as in
        // "+5".
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
          return false;
        }
        v->data.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
      }
    } else {
      return false;
    }
    return true;
  }

  std::vector<token> t_;
  std::size_t pos_ = 0;
};

// Top-level keys get no leading separator, which the registry calls refuse as a bad path.
std::string child_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "\\" + name;
}

HRESULT from_win32(std::uint32_t rc) { return com::HRESULT_FROM_WIN32(rc); }

HRESULT register_block(reg::hive h, const std::string& parent, const std::vector<node>& entries) {
  for (const node& n : entries) {
    if (n.is_value) {
      std::uint32_t rc = reg::set_value(h, parent, n.name, n.value.type, n.value.data, reg::view::native, true);
      if (rc != reg::ERROR_SUCCESS) return from_win32(rc);
      continue;
    }
    std::string path = child_path(parent, n.name);
    // The old tree has to go before create_key, or its stale values and subkeys would outlast a
    // ForceRemove. A key that was not there is no failure.
    if (n.delete_only || n.force_remove) {
      std::uint32_t rc = reg::delete_tree(h, path);
      if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) return from_win32(rc);
      if (n.delete_only) continue;
    }
    std::uint32_t rc = reg::create_key(h, path);
    if (rc == reg::ERROR_SUCCESS && n.has_value) {
      rc = reg::set_value(h, path, "", n.value.type, n.value.data);
    }
    if (rc != reg::ERROR_SUCCESS) return from_win32(rc);
    HRESULT hr = register_block(h, path, n.children);
    if (com::FAILED(hr)) return hr;
  }
  return S_OK;
}

// Works from the leaves upward: a key's own block is undone first, so that the key can have become
// empty by the time its subkeys are counted.
HRESULT unregister_block(reg::hive h, const std::string& parent, const std::vector<node>& entries) {
  for (const node& n : entries) {
    if (n.is_value) {
      if (n.no_remove) continue;
      std::uint32_t rc = reg::delete_value(h, parent, n.name);
      if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) return from_win32(rc);
      continue;
    }
    // Registering left no such key behind, so there is nothing to undo.
    if (n.delete_only) continue;
    std::string path = child_path(parent, n.name);
    if (n.force_remove) {
      std::uint32_t rc = reg::delete_tree(h, path);
      if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) return from_win32(rc);
      continue;
    }
    if (reg::open_key(h, path) != reg::ERROR_SUCCESS) continue;
    HRESULT hr = unregister_block(h, path, n.children);
    if (com::FAILED(hr)) return hr;
    // Placed after the recursion, so the entries below a NoRemove key are still undone.
    if (n.no_remove) continue;
    std::vector<std::string> subkeys;
    std::uint32_t rc = reg::enum_subkeys(h, path, &subkeys);
    // A key that still has subkeys, perhaps of another owner, is kept, and this is no failure.
    if (rc == reg::ERROR_SUCCESS && subkeys.empty()) rc = reg::delete_key(h, path);
    if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) return from_win32(rc);
  }
  return S_OK;
}

// Both numbers are in hex, as the TypeLib keys spell them: 1 and 10 give "1.a".
std::string version_text(const type_library& lib) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%x.%x", lib.major, lib.minor);
  return buf;
}

// The platform word of a type library's module key.
constexpr const char* kTypeLibPlatform = sizeof(void*) == 8 ? "win64" : "win32";

}  // namespace

HRESULT run_script(const std::string& script, bool do_register, const replacements& values) {
  std::string text;
  std::vector<token> tokens;
  std::vector<root> roots;
  if (!substitute(script, values, &text) || !tokenize(text, &tokens) || !parser(std::move(tokens)).parse(&roots)) {
    return com::DISP_E_EXCEPTION;
  }
  for (const root& r : roots) {
    HRESULT hr = do_register ? register_block(r.hive, "", r.keys) : unregister_block(r.hive, "", r.keys);
    if (com::FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT register_type_library(const type_library& lib, const std::string& module_path) {
  const reg::hive cr = reg::hive::classes_root;
  const std::string libid = com::to_string(lib.libid);
  const std::string key = "TypeLib\\" + libid + "\\" + version_text(lib);
  // "/opt/app/x.so" gives "/opt/app" and "/x.so" gives "/"; without a slash, find_last_of's npos +
  // 1 is 0 and the folder is empty.
  std::string folder = module_path.substr(0, module_path.find_last_of('/') + 1);
  if (folder.size() > 1) folder.pop_back();
  const std::pair<std::string, std::string> strings[] = {
      {key, lib.help.empty() ? lib.name : lib.help},
      {key + "\\0\\" + kTypeLibPlatform, module_path},
      {key + "\\FLAGS", "0"},
      {key + "\\HELPDIR", folder},
  };
  for (const auto& [k, v] : strings) {
    std::uint32_t rc = reg::set_string(cr, k, "", v);
    if (rc != reg::ERROR_SUCCESS) return com::TYPE_E_REGISTRYACCESS;
  }
  const std::string proxy = com::to_string(com::CLSID_PSOAInterface);
  for (const typelib_interface& i : lib.interfaces) {
    if (!i.automation) continue;
    const std::string ikey = "Interface\\" + com::to_string(i.iid);
    const std::pair<std::string, std::string> values[] = {
        {ikey, i.name},
        {ikey + "\\ProxyStubClsid", proxy},
        {ikey + "\\ProxyStubClsid32", proxy},
        {ikey + "\\TypeLib", libid},
    };
    for (const auto& [k, v] : values) {
      if (reg::set_string(cr, k, "", v) != reg::ERROR_SUCCESS) return com::TYPE_E_REGISTRYACCESS;
    }
    if (reg::set_string(cr, ikey + "\\TypeLib", "Version", version_text(lib)) != reg::ERROR_SUCCESS) {
      return com::TYPE_E_REGISTRYACCESS;
    }
  }
  return S_OK;
}

HRESULT unregister_type_library(const type_library& lib) {
  const reg::hive cr = reg::hive::classes_root;
  const std::string libid = com::to_string(lib.libid);
  for (const typelib_interface& i : lib.interfaces) {
    if (!i.automation) continue;
    const std::string ikey = "Interface\\" + com::to_string(i.iid);
    std::string owner;
    if (reg::get_string(cr, ikey + "\\TypeLib", "", &owner) != reg::ERROR_SUCCESS || !same(owner, libid.c_str())) {
      continue;  // another library's interface now
    }
    std::uint32_t rc = reg::delete_tree(cr, ikey);
    if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) return com::TYPE_E_REGISTRYACCESS;
  }
  const std::string libkey = "TypeLib\\" + libid;
  std::uint32_t rc = reg::delete_tree(cr, libkey + "\\" + version_text(lib));
  if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) return com::TYPE_E_REGISTRYACCESS;
  std::vector<std::string> versions;
  // Runs after the version key is gone, so an empty list means that it was the last one.
  if (reg::enum_subkeys(cr, libkey, &versions) == reg::ERROR_SUCCESS && versions.empty()) {
    rc = reg::delete_key(cr, libkey);
    if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) return com::TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

}  // namespace oscompat::registrar
