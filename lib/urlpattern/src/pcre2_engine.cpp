// Implements the regex engine with PCRE2's 8-bit API. compile() rewrites the ECMAScript source
// with ecmascript_to_pcre2, compiles it in UTF mode (caseless when asked) and tries JIT
// compilation, falling back to the interpreter. Each Pcre2Regex owns its compiled code. exec()
// runs from offset 0 under one process-wide match context that caps the work done, then turns the
// output vector into optional strings. Empty captures of groups flagged by the translation come
// back as absent.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "regex_engine.h"

namespace urlpattern::detail {
namespace {

// Bounds the work of one match so a hostile pattern cannot stall the caller.
constexpr std::uint32_t kMatchLimit = 200000;
constexpr std::uint32_t kDepthLimit = 10000;

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Created once, on first use. If creation fails the function returns null, and PCRE2 then matches
// with its default limits.
pcre2_match_context* shared_match_context() {
  static const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context = [] {
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> c(pcre2_match_context_create(nullptr));
    if (c) {
      pcre2_set_match_limit(c.get(), kMatchLimit);
      pcre2_set_depth_limit(c.get(), kDepthLimit);
    }
    return c;
  }();
  return context.get();
}

class Pcre2Regex final : public Regex {
 public:
  Pcre2Regex(std::unique_ptr<pcre2_code, CodeDeleter> code, bool jit, std::vector<bool> empty_means_unset)
      : code_(std::move(code)), jit_(jit), empty_means_unset_(std::move(empty_means_unset)) {}

  bool exec(std::string_view subject, std::size_t group_count,
            std::vector<std::optional<std::string>>* groups) const override {
    // One match block per thread, reused; compiled code is shared read-only.
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(32, nullptr));
    // own is a per-call block, used only when the thread's 32-pair block is missing or too small
    // for the whole match plus group_count captures; it is freed on return.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> own;
    pcre2_match_data* block = data.get();
    if (!block || pcre2_get_ovector_count(block) < group_count + 1) {
      own.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
      block = own.get();
    }
    if (!block) return false;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int rc = jit_ ? pcre2_jit_match(code_.get(), bytes, subject.size(), 0, 0, block, shared_match_context())
                        : pcre2_match(code_.get(), bytes, subject.size(), 0, 0, block, shared_match_context());
    if (rc < 0) return false;  // no match, invalid UTF-8, or a limit reached
    if (groups) {
      groups->clear();
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(block);
      const std::uint32_t pairs = pcre2_get_ovector_count(block);
      // Group i's offsets sit at ovector[2i] and ovector[2i+1]. A group is absent when it lies
      // past the ovector or is unset, and also when its capture is empty and the translation
      // flagged group i.
      for (std::size_t i = 1; i <= group_count; ++i) {
        const bool unset =
            i >= pairs || ovector[2 * i] == PCRE2_UNSET ||
            (ovector[2 * i] == ovector[2 * i + 1] && i < empty_means_unset_.size() && empty_means_unset_[i]);
        if (unset) {
          groups->emplace_back(std::nullopt);
        } else {
          groups->emplace_back(std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
        }
      }
    }
    return true;
  }

 private:
  std::unique_ptr<pcre2_code, CodeDeleter> code_;
  bool jit_;
  std::vector<bool> empty_means_unset_;
};

class Pcre2Engine final : public RegexEngine {
 public:
  std::expected<std::unique_ptr<const Regex>, std::string> compile(std::string_view source,
                                                                   bool ignore_case) const override {
    auto translated = ecmascript_to_pcre2(source);
    if (!translated) return std::unexpected(std::move(translated.error()));
    // PCRE2_NEVER_BACKSLASH_C makes "\C" a compile error.
    std::uint32_t options = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C;
    if (ignore_case) options |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()), translated->pattern.size(), options,
                      &error_code, &error_offset, nullptr));
    if (!code) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error_code, message, sizeof message);
      return std::unexpected("invalid regular expression: " + std::string(reinterpret_cast<const char*>(message)));
    }
    // pcre2_jit_compile returns 0 on success; when it fails, exec uses pcre2_match instead.
    const bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    return std::make_unique<Pcre2Regex>(std::move(code), jit, std::move(translated->empty_means_unset));
  }
};

}  // namespace

// One engine instance, created on the first call and shared by every caller.
const RegexEngine& pcre2_engine() {
  static const Pcre2Engine engine;
  return engine;
}

}  // namespace urlpattern::detail
