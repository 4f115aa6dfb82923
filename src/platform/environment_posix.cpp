#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"

// glibc's setenv looks for the name in the whole environment on every call,
// so setting n new variables one by one costs n^2. Here the assignments are
// gathered in a hash table and the environment array is built anew once:
// the inherited entries in their order, a replaced one in its place, the
// new names after them in the order they were first set. The C library
// reads and extends an array it did not allocate like its own (setenv
// copies it before it grows it).
namespace platform {
namespace {

// The texts and arrays the environment points into. They live as long as the
// process: any reader of the environment may hold a pointer into them. The
// store is reachable from here (never freed), so leak checkers see no leak.
struct environmentStore {
  std::vector<std::vector<std::string>> Texts;   // moved in whole: the texts stay where they are
  std::vector<std::unique_ptr<char*[]>> Arrays;  // every array `environ` was set to here
};

environmentStore& store() {
  static environmentStore* const kept = new environmentStore;
  return *kept;
}

std::string_view entryName(const char* entry) {
  const char* eq = std::strchr(entry, '=');
  return eq == nullptr ? std::string_view(entry)
                       : std::string_view(entry, static_cast<std::size_t>(eq - entry));
}

std::size_t nameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

// An open-addressing hash table over the assignments, one "NAME=VALUE" text
// each: a flat array of slots, so that a lookup among a million names costs
// about one cache miss.
struct environmentUpdate::table {
  std::vector<std::string> Texts;  // first assignment of each name first
  std::vector<std::size_t> NameSizes;
  std::vector<std::size_t> Hashes;
  std::vector<std::size_t> Slots;  // an index into Texts plus one; 0 is free

  std::string_view name(std::size_t k) const { return std::string_view(Texts[k]).substr(0, NameSizes[k]); }

  // The slot that holds `name`, or the free one where it would go.
  std::size_t slot(std::string_view wanted, std::size_t hash) const {
    const std::size_t mask = Slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::size_t k = Slots[i];
      if (k == 0 || (Hashes[k - 1] == hash && name(k - 1) == wanted)) return i;
    }
  }

  // At most half the slots are taken.
  void reserveOneMore() {
    if (2 * (Texts.size() + 1) <= Slots.size()) return;
    Slots.assign(std::max<std::size_t>(64, 2 * Slots.size()), 0);
    for (std::size_t k = 0; k < Texts.size(); ++k) Slots[slot(name(k), Hashes[k])] = k + 1;
  }

  // The index of `name`'s assignment, or Texts.size() for none.
  std::size_t find(std::string_view wanted) const {
    if (Slots.empty()) return Texts.size();
    const std::size_t k = Slots[slot(wanted, nameHash(wanted))];
    return k == 0 ? Texts.size() : k - 1;
  }
};

environmentUpdate::environmentUpdate() : Table(std::make_unique<table>()) {}
environmentUpdate::~environmentUpdate() = default;

text::status environmentUpdate::set(std::string_view name, std::string_view value) {
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return text::fail("setenv: invalid argument");
  }
  if (name.empty() || name.find('=') != std::string_view::npos) {
    return text::fail("setenv: " + std::string(std::strerror(EINVAL)));
  }
  table& t = *Table;
  t.reserveOneMore();
  const std::size_t hash = nameHash(name);
  const std::size_t at = t.slot(name, hash);
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append(1, '=').append(value);
  if (t.Slots[at] != 0) {
    t.Texts[t.Slots[at] - 1] = std::move(entry);
    return {};
  }
  t.Texts.push_back(std::move(entry));
  t.NameSizes.push_back(name.size());
  t.Hashes.push_back(hash);
  t.Slots[at] = t.Texts.size();
  return {};
}

text::status environmentUpdate::apply() {
  table& t = *Table;
  if (t.Texts.empty()) return {};
  std::size_t inherited = 0;
  while (environ != nullptr && environ[inherited] != nullptr) ++inherited;
  std::unique_ptr<char*[]> array(new (std::nothrow) char*[inherited + t.Texts.size() + 1]);
  if (!array) return text::fail("setenv: " + std::string(std::strerror(ENOMEM)));
  std::vector<bool> placed(t.Texts.size());  // put in the place of an inherited entry
  std::size_t used = 0;
  for (std::size_t i = 0; i < inherited; ++i) {
    char* entry = environ[i];
    const std::size_t k = t.find(entryName(entry));
    // The first entry of a name is the one getenv finds, and the one setenv replaces.
    if (k < t.Texts.size() && !placed[k]) {
      placed[k] = true;
      entry = t.Texts[k].data();
    }
    array[used++] = entry;
  }
  for (std::size_t k = 0; k < t.Texts.size(); ++k) {
    if (!placed[k]) array[used++] = t.Texts[k].data();
  }
  array[used] = nullptr;
  environmentStore& kept = store();
  // Kept before `environ` points at them; an earlier array is kept too, as
  // a copy of `environ` taken before may still be read.
  kept.Texts.push_back(std::move(t.Texts));
  kept.Arrays.push_back(std::move(array));
  environ = kept.Arrays.back().get();
  *Table = table();
  return {};
}

}  // namespace platform
