// A page that cannot be prepared or drawn says why, as the page loop reports it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PdfDocument.h"
#include "support/TestPdf.h"

namespace {

using platform::FailureKind;

// Each case must be refused by PreparePage before any drawing, and the Failure it fills must carry
// the expected kind and exactly the expected detail; an empty detail in the table is compared as
// the empty string, so those cases must give no detail at all.
TEST(PdfLayer, APageThatCannotBeDrawnSaysWhy) {
    testpdf::TempDir dir;
    auto doc = platform::PdfDocument::Open(testpdf::Write(dir / "one.pdf", {}), true);
    ASSERT_TRUE(doc);
    testpdf::Options locking;
    locking.encryption = testpdf::Encryption::AES_256;
    locking.userPassword = "user";
    locking.ownerPassword = "owner";
    // The encrypted copy is opened without giving either password, so it stays locked and even its
    // first page cannot be read.
    auto locked = platform::PdfDocument::Open(testpdf::Write(dir / "locked.pdf", locking), true);
    ASSERT_TRUE(locked);
    ASSERT_FALSE(locked->IsUnlocked());

    struct Case {
        const char* what;
        const platform::PdfDocument* document;
        int pageIndex;
        int width;
        bool cancelled;
        FailureKind kind;
        const char* detail;
    };
    const Case cases[] = {
        {"a page after the last", doc.get(), 1, 10, false, FailureKind::PageUnreadable, "no such page"},
        {"a negative page", doc.get(), -1, 10, false, FailureKind::PageUnreadable, "no such page"},
        {"no pixels", doc.get(), 0, 0, false, FailureKind::UnusableSize, "no pixels"},
        {"cancelled before loading", doc.get(), 0, 10, true, FailureKind::Cancelled, ""},
        {"a locked document", locked.get(), 0, 10, false, FailureKind::PageUnreadable, ""},
    };
    for (const Case& c : cases) {
        platform::PdfDocument::RenderRequest request;
        request.pageIndex = c.pageIndex;
        request.width = c.width;
        request.height = 10;
        request.scale = 0.1f;
        platform::Failure why;
        // Copied out so the cancel callback captures a plain bool and gives the same answer every
        // time it is asked.
        const bool cancelled = c.cancelled;
        EXPECT_FALSE(c.document->PreparePage(request, [cancelled] { return cancelled; }, &why)) << c.what;
        EXPECT_EQ(why.kind, c.kind) << c.what << ": " << platform::DescribeFailure(why);
        EXPECT_EQ(why.detail, c.detail) << c.what;
    }

    // Rows outside the picture.
    platform::PdfDocument::RenderRequest request;
    request.width = 10;
    request.height = 10;
    request.scale = 0.1f;
    platform::Failure why;
    // An empty callback stands where no cancellation is wanted; a successful prepare must leave
    // `why` reporting ok.
    auto page = doc->PreparePage(request, {}, &why);
    ASSERT_TRUE(page) << platform::DescribeFailure(why);
    EXPECT_TRUE(why.ok());
    // The buffer holds 20 rows at a stride of 30 bytes (10 pixels of 3 bytes each), so it is never
    // too small for either call; the first can only be refused because the picture itself is 10
    // rows high.
    std::vector<std::uint8_t> rows(10 * 3 * 20);
    EXPECT_FALSE(page->DrawRows(5, 20, rows.data(), 30, &why));
    EXPECT_EQ(why.kind, FailureKind::UnusableSize);
    EXPECT_EQ(why.detail, "no such rows");
    EXPECT_TRUE(page->DrawRows(0, 10, rows.data(), 30, &why));
}

}  // namespace
