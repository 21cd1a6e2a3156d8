/*
 * Keeps a watch's journal as a property list holding a "Files" array with one dictionary per
 * source in hand, rewritten in full after every change so that a later start can see what a killed
 * program left. Begin notes which names starting with the source's stem were already in the output
 * folder, and SetStage and Remove follow the conversion and the post-processing. Read and Adopt
 * carry entries across a restart. PartialOutputs compares the folder with the noted names to find
 * what a cut-short conversion made. RemoveMoveTemporaries clears the copies left by interrupted
 * moves to another file system.
 */
#include "watch/WatchJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "Common UI Code/OVXUtil.h"
#include "platform/PropertyList.h"

namespace fs = std::filesystem;

namespace watch {

namespace {

constexpr char kFiles[] = "Files";

// Paths and names are stored as byte data, so every byte of a name comes back unchanged.
platform::PlistData Bytes(const std::string& text) { return platform::PlistData(text.begin(), text.end()); }
std::string Text(const platform::PlistData& data) { return std::string(data.begin(), data.end()); }

platform::PlistDictionary ToPlist(const JournalEntry& e) {
    platform::PlistArray before;
    for (const std::string& name : e.before) before.emplace_back(Bytes(name));
    // Device and inode are cast to signed 64-bit values here and cast back in FromPlist, so values
    // above the signed range come back with the same bits.
    return platform::PlistDictionary{
        {"Source", Bytes(e.source.string())},
        {"Device", static_cast<std::int64_t>(e.identity.device)},
        {"Inode", static_cast<std::int64_t>(e.identity.inode)},
        {"Size", e.identity.size},
        {"Modified", e.identity.modifiedNs},
        {"Changed", e.identity.changedNs},
        {"Stage", static_cast<std::int64_t>(e.stage)},
        {"OutputFolder", Bytes(e.outputParent.string())},
        {"Stem", Bytes(e.stem)},
        {"Extension", Bytes(e.extension)},
        {"PerFileFolder", e.perFileFolder},
        {"Before", std::move(before)},
        {"MoveTarget", Bytes(e.moveTarget.string())},
    };
}

// Yields nothing when the source or output folder is empty or relative, or when the stage is not 1
// to 3. Read drops such an entry rather than failing the whole journal.
std::optional<JournalEntry> FromPlist(const platform::PlistDictionary& d) {
    JournalEntry e;
    e.source = Text(d.GetData("Source"));
    e.outputParent = Text(d.GetData("OutputFolder"));
    if (e.source.empty() || e.outputParent.empty() || !e.source.is_absolute() || !e.outputParent.is_absolute())
        return std::nullopt;
    e.identity.device = static_cast<std::uint64_t>(d.GetInteger("Device"));
    e.identity.inode = static_cast<std::uint64_t>(d.GetInteger("Inode"));
    e.identity.size = d.GetInteger("Size");
    e.identity.modifiedNs = d.GetInteger("Modified");
    e.identity.changedNs = d.GetInteger("Changed");
    const std::int64_t stage = d.GetInteger("Stage");
    // Checked before the cast, so no value outside the enum is ever stored in stage.
    if (stage < JournalEntry::kConverting || stage > JournalEntry::kMoving) return std::nullopt;
    e.stage = static_cast<JournalEntry::Stage>(stage);
    e.stem = Text(d.GetData("Stem"));
    e.extension = Text(d.GetData("Extension"));
    e.perFileFolder = d.GetBool("PerFileFolder");
    // Array items that are not data are skipped, not treated as an error.
    if (const platform::PlistArray* before = d.GetArray("Before"))
        for (const platform::PlistValue& name : *before)
            if (const platform::PlistData* bytes = name.AsData()) e.before.push_back(Text(*bytes));
    e.moveTarget = Text(d.GetData("MoveTarget"));
    return e;
}

// `text` from `at` on is " " and one or more digits, or `at` is its end.
bool CounterOrNothing(const std::string& text, std::size_t at) {
    // With at 4, "stem 12" gives true, "stem" gives true, "stem " gives false (no digits) and
    // "stem2" gives false.
    if (at == text.size()) return true;
    if (text[at] != ' ' || at + 1 == text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 1, text.end(),
                       [](unsigned char c) { return std::isdigit(c); });
}

// An image name of the stem: "stem[-page][ N].ext".
bool IsImageName(const std::string& name, const std::string& stem, const std::string& extension) {
    // Callers pass only names that begin with the stem, so substr stays in range. With stem "doc"
    // and extension "png", "doc-3 2.png" leaves "-3 2". The page digits "3" are skipped, and
    // CounterOrNothing then accepts " 2".
    std::string rest = name.substr(stem.size());
    if (!extension.empty()) {
        const std::string tail = "." + extension;
        if (rest.size() < tail.size() || rest.compare(rest.size() - tail.size(), tail.size(), tail) != 0) return false;
        rest.resize(rest.size() - tail.size());
    }
    std::size_t at = 0;
    if (at < rest.size() && rest[at] == '-') {
        const std::size_t digits = at + 1;
        at = digits;
        while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) ++at;
        // A dash with no digits after it, as in "doc-.png", is not an image name.
        if (at == digits) return false;
    }
    return CounterOrNothing(rest, at);
}

std::vector<std::string> NamesWithStem(const fs::path& folder, const std::string& stem) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error opening or advancing the listing ends it quietly, so a missing folder yields no
    // names.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // This is a prefix match only: stem "doc" also gathers "docs.pdf", which PartialOutputs
        // narrows down later.
        if (name.compare(0, stem.size(), stem) == 0) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

std::vector<JournalEntry> WatchJournal::Read() {
    std::vector<JournalEntry> entries;
    platform::PlistDictionary stored;
    // With no journal file, or one that cannot be read, this returns no entries.
    if (!ReadPreferencePlist(stored, kWatchFolderJournalFile)) return entries;
    if (const platform::PlistArray* files = stored.GetArray(kFiles))
        for (const platform::PlistValue& file : *files)
            if (const platform::PlistDictionary* d = file.AsDictionary())
                if (std::optional<JournalEntry> entry = FromPlist(*d)) entries.push_back(std::move(*entry));
    return entries;
}

void WatchJournal::Write() const {
    platform::PlistArray files;
    for (const JournalEntry& e : entries_) files.emplace_back(ToPlist(e));
    (void)WritePreferencePlist(platform::PlistDictionary{{kFiles, std::move(files)}}, kWatchFolderJournalFile);
}

void WatchJournal::Begin(const fs::path& source, const FileIdentity& identity, const fs::path& outputParent,
                         const std::string& extension, bool perFileFolder) {
    // Any earlier entry for the same source is replaced, so there is at most one entry per source.
    std::erase_if(entries_, [&](const JournalEntry& e) { return e.source == source; });
    JournalEntry e;
    e.source = source;
    e.identity = identity;
    e.outputParent = outputParent;
    e.stem = FileNameWithoutExtension(source);
    e.extension = extension;
    e.perFileFolder = perFileFolder;
    // These names are taken before the conversion makes anything. Anything PartialOutputs later
    // finds beyond them was made by this conversion.
    e.before = NamesWithStem(outputParent, e.stem);
    entries_.push_back(std::move(e));
    Write();
}

void WatchJournal::SetStage(const fs::path& source, JournalEntry::Stage stage, const fs::path& moveTarget) {
    for (JournalEntry& e : entries_)
        if (e.source == source) {
            // moveTarget defaults to empty, so a stage change without a target clears any earlier
            // target.
            e.stage = stage;
            e.moveTarget = moveTarget;
        }
    Write();
}

void WatchJournal::Remove(const fs::path& source) {
    const std::size_t removed = std::erase_if(entries_, [&](const JournalEntry& e) { return e.source == source; });
    // The file is rewritten only when an entry was actually removed.
    if (removed) Write();
}

void WatchJournal::Adopt(std::vector<JournalEntry> entries) {
    entries_ = std::move(entries);
    Write();
}

std::vector<fs::path> WatchJournal::PartialOutputs(const JournalEntry& entry) {
    std::vector<fs::path> partial;
    // An empty stem would match every name in the folder.
    if (entry.stem.empty()) return partial;
    for (const std::string& name : NamesWithStem(entry.outputParent, entry.stem)) {
        if (std::find(entry.before.begin(), entry.before.end(), name) != entry.before.end()) continue;
        const fs::path path = entry.outputParent / name;
        struct stat st {};
        // lstat does not follow links, so a link is neither a folder nor a regular file and is
        // never counted.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (entry.perFileFolder) {
            // A per-file folder is only "stem" or "stem N", with nothing between the stem and the
            // counter.
            if (S_ISDIR(st.st_mode) && CounterOrNothing(name, entry.stem.size())) partial.push_back(path);
        } else if (S_ISREG(st.st_mode) && IsImageName(name, entry.stem, entry.extension) && !IsMarkedSource(path)) {
            partial.push_back(path);
        }
    }
    return partial;
}

void RemoveMoveTemporaries(const fs::path& folder) {
    static constexpr std::string_view kPrefix = ".vellipse-move-";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names that are exactly the prefix plus six characters, and that are regular files,
        // are unlinked.
        if (name.size() != kPrefix.size() + 6 || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
    }
}

}  // namespace watch
