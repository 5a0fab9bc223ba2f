// The PDF engine on poppler: poppler-glib opens, describes and draws (through
// cairo); a page's text is laid out by poppler's text output device through
// poppler-cpp, as pdftotext does, so that words, table cells and blocks stay
// apart (poppler-glib's page text joins blocks with nothing between them).

#include <cairo.h>
#include <fcntl.h>
#include <poppler.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

#include "zqv-core/fs/os_error.hpp"
#include "zqv-docs/detail/platform/pdf_engine.hpp"

namespace zqv::docs {
namespace {

// poppler's global state isn't safe to share between threads.
std::mutex& engine_lock() {
  // Not recursive: PopplerDoc's public methods take it, and its private helpers rely on it being
  // held, so neither a helper nor a callback may call a public method.
  static std::mutex m;
  return m;
}

// A one-page document that shows a single letter, so that laying out its text also goes through
// font handling.
constexpr std::string_view kTiny =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]/Resources<</Font<</F1 4 0 R>>>>/Contents 5 0 R>>endobj\n"
    "4 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
    "5 0 obj<</Length 27>>stream\nBT /F1 5 Tf 1 1 Td (a) Tj ET\nendstream endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// poppler-cpp sets up poppler's process-wide state with its first document
// and tears it down with its last, under poppler-glib's feet. One document
// kept open for the life of the process, made before any other, keeps that
// state in place for both. poppler's messages about malformed files are not
// this role's log lines, so they are dropped. Call with the engine lock held.
poppler::document* keep_poppler_state() {
  // Runs once, and installs the silent error function before the first load so that this load is
  // covered too. The document is never deleted on purpose, and kTiny has static storage, so its
  // bytes last as long.
  static poppler::document* const kept = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return poppler::document::load_from_raw_data(kTiny.data(), static_cast<int>(kTiny.size()));
  }();
  return kept;
}

// Holds one GObject reference and drops it at the end of the scope; null is allowed. Declared
// after the lock guard in the methods below, it is destroyed first, so the release still happens
// under the lock.
template <class T>
struct GObjectRef {
  T* p = nullptr;
  explicit GObjectRef(T* ptr) : p(ptr) {}
  ~GObjectRef() {
    if (p != nullptr) g_object_unref(p);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
};

// Takes over a glib-allocated string: copies it, then frees it with g_free. Null means the
// document has no such value.
std::optional<std::string> take_string(gchar* s) {
  if (s == nullptr) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

// cairo hands over the PNG in pieces; closure is the std::string that draw_png passes in.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Holds the same file open twice: doc_ for poppler-glib, whose reference is taken over from the
// caller, and text_doc_ for poppler-cpp, which is opened only when a page's text is first asked
// for.
class PopplerDoc final : public PdfEngineDocument {
 public:
  PopplerDoc(PopplerDocument* doc, std::filesystem::path path) : doc_(doc), path_(std::move(path)) {}
  ~PopplerDoc() override {
    std::lock_guard lock(engine_lock());
    // Reset by hand, because members are destroyed after this body, when the lock has already been
    // released.
    text_doc_.reset();
    g_object_unref(doc_);
  }

  std::size_t page_count() override {
    std::lock_guard lock(engine_lock());
    const int n = poppler_document_get_n_pages(doc_);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }

  std::optional<std::string> meta(std::string_view key) override {
    std::lock_guard lock(engine_lock());
    if (key == "Title") return take_string(poppler_document_get_title(doc_));
    if (key == "Author") return take_string(poppler_document_get_author(doc_));
    if (key == "Subject") return take_string(poppler_document_get_subject(doc_));
    return std::nullopt;
  }

  Result<PdfPageSize> page_size(std::size_t index) override {
    std::lock_guard lock(engine_lock());
    GObjectRef<PopplerPage> page(load(index));
    if (page.p == nullptr) return fail("the page doesn't load");
    PdfPageSize size;
    poppler_page_get_size(page.p, &size.width, &size.height);
    return size;
  }

  // The page's text in reading order: blocks apart, lines by line breaks,
  // words by spaces.
  std::variant<std::string, TextError> page_text(std::size_t index) override {
    std::lock_guard lock(engine_lock());
    // The max keeps a negative page count from becoming a huge unsigned number that would let any
    // index through.
    if (index >= static_cast<std::size_t>(std::max(0, poppler_document_get_n_pages(doc_))))
      return TextError{true, "the page doesn't load"};
    if (!text_doc_) {
      // Opened by name on the first page read: the file poppler-glib holds.
      text_doc_.reset(poppler::document::load_from_file(path_.string()));
      if (!text_doc_ || text_doc_->is_locked()) {
        // Without this reset, a locked document would pass the null check on the next call and be
        // read as if it were open.
        text_doc_.reset();
        return TextError{false, "its text can't be laid out"};
      }
    }
    std::unique_ptr<poppler::page> page(text_doc_->create_page(static_cast<int>(index)));
    if (!page) return TextError{true, "the page doesn't load"};
    // An empty rectangle stands for the whole page. The result is a plain byte array, so the
    // string is built from its range.
    const std::vector<char> text = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    return std::string(text.begin(), text.end());
  }

  void walk_outline(
      const std::function<bool(const std::optional<std::string>&, std::optional<std::size_t>)>& visit) override {
    // The lock stays held while visit runs, so the visitor must not call back into this or another
    // engine document.
    std::lock_guard lock(engine_lock());
    PopplerIndexIter* root = poppler_index_iter_new(doc_);
    if (root == nullptr) return;
    std::size_t budget = 100000;  // poppler drops looped entries itself; this bounds the rest
    walk(root, visit, budget, 0);
    poppler_index_iter_free(root);
  }

  std::variant<std::string, DrawError> draw_png(std::size_t index, std::uint32_t width, std::uint32_t height) override {
    std::lock_guard lock(engine_lock());
    GObjectRef<PopplerPage> page(load(index));
    if (page.p == nullptr) return DrawError{false, "the page doesn't load"};
    double w = 0, h = 0;
    poppler_page_get_size(page.p, &w, &h);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
    // cairo returns an error surface rather than null, so the status is what tells. The reason is
    // copied before the surface goes.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      std::string reason = cairo_status_to_string(cairo_surface_status(surface));
      cairo_surface_destroy(surface);
      return DrawError{false, reason};
    }
    cairo_t* cr = cairo_create(surface);
    // An RGB24 surface starts out black and the page's own drawing doesn't fill the background, so
    // white is painted first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Maps points to pixels on each axis separately, so the page fills the surface even though
    // both sides were rounded: 612 by 792 points on 1000 by 1294 pixels gives about 1.6340 and
    // 1.6338.
    cairo_scale(cr, width / w, height / h);
    poppler_page_render(page.p, cr);
    // Errors stick to a cairo context, so this one check covers the drawing calls above; it must
    // be read before the context is destroyed.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    if (drawn != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return DrawError{false, cairo_status_to_string(drawn)};
    }
    std::string png;
    const cairo_status_t written = cairo_surface_write_to_png_stream(surface, append_png, &png);
    cairo_surface_destroy(surface);
    // The true flag marks an encoding failure, which render_pdf_page_image words differently from
    // a drawing failure.
    if (written != CAIRO_STATUS_SUCCESS) return DrawError{true, cairo_status_to_string(written)};
    return png;
  }

 private:
  // Returns a new reference that the caller must release, or null when the index is out of range.
  PopplerPage* load(std::size_t index) {
    if (index >= static_cast<std::size_t>(std::max(0, poppler_document_get_n_pages(doc_)))) return nullptr;
    return poppler_document_get_page(doc_, static_cast<int>(index));
  }

  // Gives the 0-based page a bookmark leads to, or nothing for other kinds of action. poppler
  // counts from 1, so page_num 5 becomes 4, which bookmark_line prints as 5 again.
  std::optional<std::size_t> target_page(PopplerAction* action) {
    if (action == nullptr || action->type != POPPLER_ACTION_GOTO_DEST || action->goto_dest.dest == nullptr)
      return std::nullopt;
    PopplerDest* dest = action->goto_dest.dest;
    int page = dest->page_num;
    if (dest->type == POPPLER_DEST_NAMED) {
      // A named destination carries no page itself and has to be looked up in the document; the
      // result is a separate allocation, freed here.
      PopplerDest* named = poppler_document_find_dest(doc_, dest->named_dest);
      if (named == nullptr) return std::nullopt;
      page = named->page_num;
      poppler_dest_free(named);
    }
    if (page < 1) return std::nullopt;
    return static_cast<std::size_t>(page - 1);
  }

  // Visits an entry, then its children, then its next sibling. False means stop and passes up
  // through the levels, so one refusal from visit ends the whole walk.
  bool walk(PopplerIndexIter* iter,
            const std::function<bool(const std::optional<std::string>&, std::optional<std::size_t>)>& visit,
            std::size_t& budget, int depth) {
    do {
      // The budget is shared by reference across the levels, so it limits the entries of the whole
      // outline, not of one branch. Going too deep also ends the whole walk.
      if (budget == 0 || depth > 64) return false;
      --budget;
      PopplerAction* action = poppler_index_iter_get_action(iter);
      std::optional<std::string> title;
      // Copied into a std::string because the action that owns the title is freed before visit is
      // called.
      if (action != nullptr && action->any.title != nullptr) title = action->any.title;
      const std::optional<std::size_t> page = target_page(action);
      if (action != nullptr) poppler_action_free(action);
      if (!visit(title, page)) return false;
      if (PopplerIndexIter* child = poppler_index_iter_get_child(iter)) {
        const bool more = walk(child, visit, budget, depth + 1);
        // Freed before more is tested, so that an early stop doesn't leak the iterator.
        poppler_index_iter_free(child);
        if (!more) return false;
      }
    } while (poppler_index_iter_next(iter));
    return true;
  }

  PopplerDocument* doc_;
  std::filesystem::path path_;
  std::unique_ptr<poppler::document> text_doc_;
};

}  // namespace

PdfOpened pdf_engine_open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PdfOpenError{PdfOpenError::other, fs::system_message(errno)};
  std::lock_guard lock(engine_lock());
  // Has to run before poppler opens the real file, so that the shared state is already held in
  // place.
  keep_poppler_state();
  GError* error = nullptr;
  // poppler takes the descriptor over and reads the blocks it needs.
  PopplerDocument* doc = poppler_document_new_from_fd(fd, nullptr, &error);
  if (doc == nullptr) {
    PdfOpenError failure;
    // The message belongs to the GError, so it is copied before the error is freed below.
    failure.reason = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr && error->domain == POPPLER_ERROR) {
      // Other codes, and errors from outside poppler's domain, leave the kind at PdfOpenError's
      // default.
      if (error->code == POPPLER_ERROR_ENCRYPTED) failure.kind = PdfOpenError::password;
      if (error->code == POPPLER_ERROR_DAMAGED || error->code == POPPLER_ERROR_INVALID ||
          error->code == POPPLER_ERROR_BAD_CATALOG)
        failure.kind = PdfOpenError::format;
    }
    if (error != nullptr) g_error_free(error);
    return failure;
  }
  // The PopplerDoc now owns the reference and drops it in its destructor, so there is no unref
  // here.
  return std::unique_ptr<PdfEngineDocument>(std::make_unique<PopplerDoc>(doc, path));
}

// Takes the small document through both poppler-cpp and poppler-glib, so that what they set up on
// first use is ready before a real file comes. Failures are ignored, since nothing depends on the
// result.
void pdf_engine_warm_up() {
  std::lock_guard lock(engine_lock());
  if (poppler::document* kept = keep_poppler_state())
    if (std::unique_ptr<poppler::page> page{kept->create_page(0)})
      (void)page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
  // Wraps kTiny without copying it, which works because its storage is static.
  GBytes* bytes = g_bytes_new_static(kTiny.data(), kTiny.size());
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
  if (doc != nullptr) {
    if (PopplerPage* page = poppler_document_get_page(doc, 0)) {
      g_free(poppler_page_get_text(page));
      g_object_unref(page);
    }
    g_object_unref(doc);
  }
  g_bytes_unref(bytes);
}

}  // namespace zqv::docs
