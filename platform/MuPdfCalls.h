#pragma once

// MuPDF calls that both the page renderer and the text reader make, each wrapped so that the
// library's longjmp unwinds through C state only and its error becomes a return value.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace platform::mupdf {

// The document at `path`, or null when MuPDF cannot open it.
inline pdf_document* OpenPdf(fz_context* ctx, const char* path) {
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx) { doc = pdf_open_document(ctx, path); }
    fz_catch(ctx) { doc = nullptr; }
    return doc;
}

// pdf_authenticate_password's answer (0 wrong, 1 none needed, 2 user, 4 owner); 0 on an error.
inline int AuthenticatePdf(fz_context* ctx, pdf_document* doc, const char* password) {
    int result = 0;
    fz_var(result);
    fz_try(ctx) { result = pdf_authenticate_password(ctx, doc, password); }
    fz_catch(ctx) { result = 0; }
    return result;
}

// The page count the page tree claims (its root's /Count as MuPDF reads it); 0 on an error.
inline int CountPdfPages(fz_context* ctx, pdf_document* doc) {
    int count = 0;
    fz_var(count);
    fz_try(ctx) { count = pdf_count_pages(ctx, doc); }
    fz_catch(ctx) { count = 0; }
    return count < 0 ? 0 : count;
}

// The pages the page tree leads to, in order, as MuPDF's own page lookup walks it (a node is a
// /Pages node by its type, or without one when it has kids and no media box): -1 when the tree
// cannot be read at all (no root node, or a root without kids). A node met a second time ends
// the count there, as a viewer stops at a page tree that loops back on itself; a node's /Count
// is not believed. With `unreadable`, how many of those pages are no dictionary (an object MuPDF
// could not parse, or none at all).
inline int CountPageTree(fz_context* ctx, pdf_document* doc, int* unreadable = nullptr) {
    if (unreadable) *unreadable = 0;
    enum { kMaxDepth = 64 };
    pdf_obj* nodes[kMaxDepth];
    int next[kMaxDepth];
    pdf_obj* marked[kMaxDepth];
    int depth = 0, count = -1, markedCount = 0;
    fz_var(depth);
    fz_var(count);
    fz_var(markedCount);
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        if (pdf_is_dict(ctx, root) && pdf_is_array(ctx, pdf_dict_get(ctx, root, PDF_NAME(Kids)))) {
            count = 0;
            pdf_mark_obj(ctx, root);
            marked[markedCount++] = root;
            nodes[0] = root;
            next[0] = 0;
            depth = 1;
            bool looped = false;
            while (depth > 0 && !looped) {
                pdf_obj* kids = pdf_dict_get(ctx, nodes[depth - 1], PDF_NAME(Kids));
                if (next[depth - 1] >= pdf_array_len(ctx, kids)) {
                    pdf_unmark_obj(ctx, marked[--markedCount]);
                    --depth;
                    continue;
                }
                pdf_obj* kid = pdf_array_get(ctx, kids, next[depth - 1]++);
                pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
                const bool isNode = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                                         : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) &&
                                               !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
                if (!isNode) {
                    // Counted as MuPDF's lookup counts it, so that page numbers agree with it.
                    ++count;
                    if (unreadable && !pdf_is_dict(ctx, kid)) ++*unreadable;
                    continue;
                }
                if (depth == kMaxDepth || pdf_mark_obj(ctx, kid)) {
                    looped = true;
                    break;
                }
                marked[markedCount++] = kid;
                nodes[depth] = kid;
                next[depth] = 0;
                ++depth;
            }
        }
    }
    fz_always(ctx) {
        while (markedCount > 0) pdf_unmark_obj(ctx, marked[--markedCount]);
    }
    fz_catch(ctx) { count = -1; }
    return count;
}

// The pages a document has as the page loop counts them: the pages its tree leads to, never more
// than the tree claims (MuPDF finds none beyond that); -1 when the tree cannot be read at all.
// A claimed count alone may be anything (a small file may claim billions of pages).
inline int CountPages(fz_context* ctx, pdf_document* doc) {
    const int found = CountPageTree(ctx, doc);
    if (found < 0) return found;
    const int claimed = CountPdfPages(ctx, doc);
    return found < claimed ? found : claimed;
}

}  // namespace platform::mupdf
