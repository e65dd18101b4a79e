#pragma once
// A file that replaces another must survive a power cut: its data reach the disk before the
// rename that puts it in place, and its folder's entry right after (the stand-in for a
// write-through move). With a test journal folder (testjournal.h) each flush and each rename
// done through here appends one line to "durable.jsonl", so a test can see their order.
#include <string>

namespace oscompat::durable {

inline constexpr const char* kJournalFile = "durable.jsonl";

// fdatasync of the file's data. False with errno set.
bool flush_file(const std::string& path);
// fsync of the folder, so that a rename or creation in it is on the disk. False with errno set.
bool flush_folder(const std::string& path);
// Records a rename done with write-through in the journal (nothing else).
void note_rename(const std::string& from, const std::string& to);

}  // namespace oscompat::durable
