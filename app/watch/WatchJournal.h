#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "watch/SourceFiles.h"

// What the watch folder has in hand, kept in a file of its own beside the preference files, so
// that a program that was killed in the middle of a file leaves nothing behind for the user to
// clean: at the next start the half-made outputs of the file are removed (it is then converted
// afresh, under the same names), a file whose outputs were complete is deleted or moved without
// being converted again, and a move to another file system that was cut short is finished.
namespace watch {

inline constexpr char kWatchFolderJournalFile[] = "%@-WatchFolderJournal.plist";

struct JournalEntry {
    enum Stage : std::int64_t { kConverting = 1, kConverted = 2, kMoving = 3 };

    std::filesystem::path source;
    FileIdentity identity;
    Stage stage = kConverting;
    // Where the file's outputs go (the destination; its per-file folder is made inside it), the
    // stem they are named after, the output extension, and the names of that folder that began
    // with the stem before the conversion started.
    std::filesystem::path outputParent;
    std::string stem;
    std::string extension;
    bool perFileFolder = false;
    std::vector<std::string> before;
    // The name a move to another file system gives the copy (kMoving).
    std::filesystem::path moveTarget;
};

// The journal of one watch: read, changed and written on the scan queue only. Every change is
// written at once, atomically (a reader sees the old file or the new one).
class WatchJournal {
public:
    // The entries left by the last program (none when there is no file).
    static std::vector<JournalEntry> Read();

    // Starts an entry for `source` (at kConverting): the names beginning with the stem in
    // `outputParent` are noted first.
    void Begin(const std::filesystem::path& source, const FileIdentity& identity,
               const std::filesystem::path& outputParent, const std::string& extension, bool perFileFolder);
    void SetStage(const std::filesystem::path& source, JournalEntry::Stage stage,
                  const std::filesystem::path& moveTarget = {});
    void Remove(const std::filesystem::path& source);
    // Takes the entries left by the last program as this journal's own.
    void Adopt(std::vector<JournalEntry> entries);
    const std::vector<JournalEntry>& entries() const { return entries_; }

    // The outputs the entry's conversion had made when it was cut short: in `outputParent`,
    // named as the conversion names them (a per-file folder "stem" or "stem N"; images
    // "stem[-page][ N].ext"), that were not there before. Moved sources are never among them.
    static std::vector<std::filesystem::path> PartialOutputs(const JournalEntry& entry);

private:
    void Write() const;
    std::vector<JournalEntry> entries_;
};

// Removes the temporary copies an earlier program left in `folder` while moving a file to
// another file system (".vellipse-move-" and six characters).
void RemoveMoveTemporaries(const std::filesystem::path& folder);

}  // namespace watch
