#include "filelist/InputFiles.h"

#include <QFile>
#include <QUrl>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPdfMimeType = "application/pdf";

bool HasPdfTypeAttribute(const QString& path) {
    const fs::path name = ToFsPath(path);
    char value[64] = {};
    const ssize_t size = getxattr(name.c_str(), "user.mime_type", value, sizeof value - 1);
    if (size <= 0) return false;
    return QByteArray(value, static_cast<qsizetype>(size)).trimmed() == kPdfMimeType;
}

using FolderId = std::pair<dev_t, ino_t>;

struct Walker {
    bool recursive;
    const FoundFileVisitor& visit;
    std::set<FolderId> visited;  // guards against a folder reached twice (bind mounts)

    // Answers false when the walk is to stop.
    bool WalkFolder(const fs::path& folder, const QString& addedFolder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return true;
        if (!visited.insert({st.st_dev, st.st_ino}).second) return true;

        std::vector<fs::path> entries;
        std::error_code ec;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const fs::path& entry = it->path();
            if (entry.filename().native().starts_with('.')) continue;
            entries.push_back(entry);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

        for (const fs::path& entry : entries) {
            std::error_code statError;
            const fs::file_status own = fs::symlink_status(entry, statError);
            if (!statError && fs::is_symlink(own)) {
                std::error_code targetError;
                // A link to a folder is not followed: that is how a folder linking to itself
                // would be searched for ever.
                if (fs::is_directory(fs::status(entry, targetError))) continue;
            } else if (!statError && fs::is_directory(own)) {
                if (recursive && !WalkFolder(entry, addedFolder)) return false;
                continue;
            }
            if (!visit(FromFsPath(entry), &addedFolder)) return false;
        }
        return true;
    }
};

}  // namespace

QStringList SupportedInputFileTypes() {
    return {QStringLiteral("pdf"), QStringLiteral("ai"), QStringLiteral("PDF"), QString::fromLatin1(kPdfMimeType)};
}

QString PathExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    return name.mid(dot + 1);
}

bool IsSupportedInputFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QString extension = PathExtension(path).toLower();
    if (extension == QLatin1String("pdf") || extension == QLatin1String("ai")) return true;
    return HasPdfTypeAttribute(path);
}

// File names are bytes. Those that are UTF-8 become their characters; any other byte b (0x80 and
// above, outside a valid sequence) becomes the lone surrogate U+DC00 + b, which no UTF-8 name
// can hold, so that every name comes back as the bytes it was.
QString FromFsPath(const fs::path& path) {
    const std::string& bytes = path.native();
    const QByteArray raw = QByteArray::fromStdString(bytes);
    QString text = QString::fromUtf8(raw);
    if (text.toUtf8() == raw) return text;
    text.clear();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = b[i];
        std::size_t length = 0;
        char32_t code = 0, least = 0;
        if (c < 0x80) {
            length = 1, code = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, code = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, code = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, code = c & 0x07, least = 0x10000;
        }
        bool valid = length > 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) valid = false;
            code = code << 6 | (b[i + k] & 0x3F);
        }
        if (valid && length > 1 && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (!valid) {
            text.append(QChar(static_cast<char16_t>(0xDC00 + c)));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            text.append(QChar::highSurrogate(code));
            text.append(QChar::lowSurrogate(code));
        } else {
            text.append(QChar(static_cast<char16_t>(code)));
        }
        i += length;
    }
    return text;
}

fs::path ToFsPath(const QString& path) {
    const bool escaped = std::any_of(path.begin(), path.end(), [](QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; });
    if (!escaped) return fs::path(path.toUtf8().toStdString());
    std::string bytes;
    QString run;
    auto flush = [&] {
        bytes += run.toUtf8().toStdString();
        run.clear();
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        const bool lone = c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF && (i == 0 || !path[i - 1].isHighSurrogate());
        if (lone) {
            flush();
            bytes += static_cast<char>(c.unicode() - 0xDC00);
        } else {
            run.append(c);
        }
    }
    flush();
    return fs::path(bytes);
}

QString AbsolutePath(const QString& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(ToFsPath(path), ec);
    return ec ? path : FromFsPath(absolute);
}

fs::path FsPathFromUrl(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // The path as the URL carries it, percent-escaped bytes and all, so that no byte is lost.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return fs::path(bytes.toStdString());
}

QUrl UrlFromFsPath(const fs::path& path) {
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(QByteArray::fromStdString(path.native()).toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

void WalkAddedPaths(const QStringList& paths, bool recursive, const FoundFileVisitor& visit) {
    Walker walker{recursive, visit, {}};
    for (const QString& path : paths) {
        std::error_code ec;
        const fs::path fsPath = ToFsPath(path);
        if (!path.isEmpty() && fs::is_directory(fs::status(fsPath, ec))) {
            walker.visited.clear();
            if (!walker.WalkFolder(fsPath, path)) return;
            continue;
        }
        if (!visit(path, nullptr)) return;
    }
}
