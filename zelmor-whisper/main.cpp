// zelmor-whisper: transcribes a 16 kHz mono 16-bit WAV file with whisper.cpp into JSON with
// segment and token times, or names its language. Everything comes from the arguments; everything
// goes out through standard output, standard error, the JSON file and the exit status.
//
//   zelmor-whisper --model FILE --audio WAV --language CODE --output JSON [--heads PRESET] [--prompt TEXT]
//   zelmor-whisper --model FILE --audio WAV --detect
//
// PRESET names the model's alignment heads for token times (small, large.v3, large.v3.turbo).
#include "quoted.h"

#include <ggml.h>
#include <whisper.h>

#include <algorithm>
#include <cinttypes>
#include <iterator>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// While the model loads, a damaged file is told by the program's own sentence alone: the
// loader's English lines would only stand before it.
static bool loading = false;

static void quiet(enum ggml_log_level level, const char* text, void* /*user_data*/) {
    if (level == GGML_LOG_LEVEL_ERROR && !loading) std::fputs(text, stderr);
}

static void progress(struct whisper_context* /*ctx*/, struct whisper_state* /*state*/, int percent,
                     void* /*user_data*/) {
    std::printf("progress = %d%%\n", percent);
    std::fflush(stdout);
}

// What the program is doing, as its failure message when one of whisper.cpp's own checks fails.
static const char* stage = "модель не загрузилась";

// A failed assertion of ggml: the failure's sentence alone, instead of a debugger's backtrace
// and the assertion's English line with the path of the source it was built from.
static void aborted(const char* /*message*/) {
    std::fprintf(stderr, "%s\n", stage);
    std::_Exit(1);
}

static bool readInt(FILE* file, int32_t& value) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, file) != 4) return false;
    value = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

static bool within(int32_t value, int32_t lowest, int32_t highest) { return value >= lowest && value <= highest; }

// The weight types that ggml maps to a tensor type (past the quantisation version, in the
// thousands): for any other, ggml_ftype_to_ggml_type fails an assertion instead of answering.
static bool knownWeightType(int32_t ftype) {
    if (ftype < 0) return false;
    switch (ftype % GGML_QNT_VERSION_FACTOR) {
    case GGML_FTYPE_ALL_F32:
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_BF16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q1_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_MXFP4:
    case GGML_FTYPE_MOSTLY_NVFP4:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
    case GGML_FTYPE_MOSTLY_IQ2_XS:
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S:
    case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_IQ4_NL:
    case GGML_FTYPE_MOSTLY_IQ4_XS:
    case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S: return true;
    default: return false;
    }
}

// Whether a whisper.cpp model file holds values that its loader can take: it trusts them, and
// heads of zero divide by zero, sizes beyond the published models (tiny to large-v3) fail its
// assertions or read gigabytes, and a tensor record of more than four dimensions writes past its
// array. Every tensor's data must lie inside the file (the loader reads a short last one without
// a word), and there must be tensors (the loader takes a file without any as an empty model). The
// loader itself holds each tensor's name and shape against these values.
static bool modelFits(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return true;  // the loader reports it
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return false;
    }
    int32_t magic = 0, vocab = 0, audioCtx = 0, audioState = 0, audioHeads = 0, audioLayers = 0, textCtx = 0,
            textState = 0, textHeads = 0, textLayers = 0, mels = 0, ftype = 0, filterMels = 0, filterWidth = 0,
            words = 0;
    bool fits = readInt(file, magic) && readInt(file, vocab) && readInt(file, audioCtx) && readInt(file, audioState) &&
                readInt(file, audioHeads) && readInt(file, audioLayers) && readInt(file, textCtx) &&
                readInt(file, textState) && readInt(file, textHeads) && readInt(file, textLayers) &&
                readInt(file, mels) && readInt(file, ftype) && readInt(file, filterMels) && readInt(file, filterWidth);
    // English-only models have 51864 tokens, multilingual ones 51865, large-v3 51866; the special
    // tokens sit at fixed places near the end. The filter bank has one row per mel and 201 bins
    // (a 400-point FFT).
    fits = fits && uint32_t(magic) == 0x67676d6cu && within(vocab, 51864, 51866) && within(audioCtx, 1, 1500) &&
           within(textCtx, 1, 448) && within(audioState, 1, 1280) && within(textState, 1, 1280) &&
           within(audioHeads, 1, 20) && within(textHeads, 1, 20) && within(audioLayers, 1, 32) &&
           within(textLayers, 1, 32) && within(mels, 1, 128) && knownWeightType(ftype) && filterMels == mels &&
           filterWidth == 201;
    fits = fits && std::fseek(file, long(filterMels) * filterWidth * 4, SEEK_CUR) == 0 && readInt(file, words) &&
           within(words, 0, vocab);
    // A word is a token's bytes: a few dozen at most.
    for (int32_t i = 0; fits && i < words; ++i) {
        int32_t length = 0;
        fits = readInt(file, length) && within(length, 0, 1024) && std::fseek(file, length, SEEK_CUR) == 0;
    }
    // The tensor records, up to the end of the file: dimensions, name length, type, sizes, name,
    // data.
    int tensors = 0;
    for (int32_t dims = 0; fits && readInt(file, dims); ++tensors) {
        int32_t nameLength = 0, type = 0;
        fits = within(dims, 1, 4) && readInt(file, nameLength) && within(nameLength, 1, 256) && readInt(file, type) &&
               within(type, 0, GGML_TYPE_COUNT - 1) && ggml_type_size(ggml_type(type)) > 0;
        int64_t elements = 1;
        for (int32_t d = 0; fits && d < dims; ++d) {
            int32_t size = 0;
            fits = readInt(file, size) && within(size, 1, 1 << 20) && elements <= (int64_t(1) << 40) / size;
            elements *= size;
        }
        if (!fits) break;
        const int64_t bytes = elements / ggml_blck_size(ggml_type(type)) * int64_t(ggml_type_size(ggml_type(type)));
        fits = std::fseek(file, nameLength, SEEK_CUR) == 0 && std::fseek(file, long(bytes), SEEK_CUR) == 0 &&
               std::ftell(file) <= size;
    }
    fits = fits && tensors > 0 && std::ftell(file) == size;
    std::fclose(file);
    return fits;
}

static int fail(const char* message, int status) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    return status;
}

// The named options; a value is null when its option was not given.
struct Options {
    const char* model = nullptr;
    const char* audio = nullptr;
    const char* language = nullptr;
    const char* output = nullptr;
    const char* heads = nullptr;
    const char* prompt = nullptr;
    bool detect = false;
};

// Reads the options, or says on standard error what is wrong with them and gives false.
static bool readOptions(int argc, char** argv, Options& o) {
    struct {
        const char* name;
        const char** value;
    } const valued[] = {
        {"--model", &o.model},   {"--audio", &o.audio}, {"--language", &o.language},
        {"--output", &o.output}, {"--heads", &o.heads}, {"--prompt", &o.prompt},
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--detect") == 0) {
            o.detect = true;
            continue;
        }
        const auto* option = std::find_if(std::begin(valued), std::end(valued),
                                          [arg](const auto& v) { return std::strcmp(arg, v.name) == 0; });
        if (option == std::end(valued)) {
            std::fprintf(stderr, "неизвестный параметр: %s\n", arg);
            return false;
        }
        if (*option->value) {
            std::fprintf(stderr, "параметр %s задан дважды\n", arg);
            return false;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "у параметра %s нет значения\n", arg);
            return false;
        }
        *option->value = argv[++i];
    }
    // What each mode needs, and what only the other one takes.
    const char* missing = !o.model ? "--model" : !o.audio ? "--audio" : nullptr;
    const char* extra = nullptr;
    if (o.detect) {
        extra = o.language ? "--language" : o.output ? "--output" : o.heads ? "--heads" : o.prompt ? "--prompt" : nullptr;
    } else if (!missing) {
        missing = !o.language ? "--language" : !o.output ? "--output" : nullptr;
    }
    if (missing) {
        std::fprintf(stderr, "нет параметра %s\n", missing);
        return false;
    }
    if (extra) {
        std::fprintf(stderr, "параметр %s не нужен с --detect\n", extra);
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    Options options;
    if (!readOptions(argc, argv, options)) return 2;
    const bool detect = options.detect;
    const char* preset = options.heads ? options.heads : "";
    const char* prompt = options.prompt;

    whisper_log_set(quiet, nullptr);
    ggml_set_abort_callback(aborted);
    // An uncaught exception would still start a debugger for its backtrace.
    setenv("GGML_NO_BACKTRACE", "1", 1);

    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = true;
    cparams.flash_attn = true;
    if (!detect) {
        struct {
            const char* name;
            whisper_alignment_heads_preset value;
        } const presets[] = {
            {"small", WHISPER_AHEADS_SMALL},
            {"large.v3", WHISPER_AHEADS_LARGE_V3},
            {"large.v3.turbo", WHISPER_AHEADS_LARGE_V3_TURBO},
        };
        for (const auto& p : presets) {
            if (std::strcmp(preset, p.name) == 0) {
                cparams.dtw_aheads_preset = p.value;
                cparams.dtw_token_timestamps = true;
                cparams.flash_attn = false;  // DTW timing is silently off with flash attention
                break;
            }
        }
    }

    // The 44-byte header is taken on trust: the caller writes it.
    FILE* wav = std::fopen(options.audio, "rb");
    if (!wav) return fail("звук не прочитался", 1);
    long size = -1;
    if (std::fseek(wav, 0, SEEK_END) == 0) size = std::ftell(wav);
    if (size < 46 || (size - 44) / 2 > INT32_MAX || std::fseek(wav, 44, SEEK_SET) != 0) {
        std::fclose(wav);
        return fail("звук не прочитался", 1);
    }
    const int32_t n = int32_t((size - 44) / 2);
    auto* raw = static_cast<int16_t*>(std::malloc(size_t(n) * sizeof(int16_t)));
    auto* samples = static_cast<float*>(std::malloc(size_t(n) * sizeof(float)));
    if (!raw || !samples || std::fread(raw, 2, size_t(n), wav) != size_t(n)) {
        std::fclose(wav);
        return fail("звук не прочитался", 1);
    }
    for (int32_t i = 0; i < n; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(raw + i);
        const auto value = int16_t(uint16_t(b[0]) | uint16_t(b[1]) << 8);
        samples[i] = float(value) * (1.0f / 32768.0f);
    }
    std::free(raw);
    std::fclose(wav);

    if (!modelFits(options.model)) return fail("модель не загрузилась", 1);
    loading = true;
    whisper_context* ctx = whisper_init_from_file_with_params(options.model, cparams);
    loading = false;
    if (!ctx) return fail("модель не загрузилась", 1);

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.n_threads = 4;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.temperature_inc = 0.2f;
    params.entropy_thold = 2.4f;
    params.logprob_thold = -1.0f;
    params.no_speech_thold = 0.6f;
    params.greedy.best_of = 5;
    params.beam_search.beam_size = 5;
    if (detect) {
        params.detect_language = true;
        params.language = "auto";
    } else {
        params.language = options.language;
        params.token_timestamps = true;
        params.initial_prompt = prompt;
        params.carry_initial_prompt = prompt != nullptr;
        params.n_max_text_ctx = prompt ? 64 : 0;
        params.progress_callback = progress;
        params.progress_callback_user_data = nullptr;
    }

    stage = "распознавание не удалось";
    if (whisper_full(ctx, params, samples, n) != 0) return fail("распознавание не удалось", 1);

    if (detect) {
        std::printf("language: %s\n", whisper_lang_str(whisper_full_lang_id(ctx)));
        whisper_free(ctx);
        return 0;
    }

    FILE* out = std::fopen(options.output, "wb");
    if (!out) return fail("результат не записался", 1);
    std::fputs("{\"transcription\": [", out);
    const int segments = whisper_full_n_segments(ctx);
    for (int i = 0; i < segments; ++i) {
        std::fprintf(out, "%s\n{\"offsets\": {\"from\": %" PRId64 ", \"to\": %" PRId64 "}, \"text\": ", i > 0 ? "," : "",
                     int64_t(whisper_full_get_segment_t0(ctx, i)) * 10, int64_t(whisper_full_get_segment_t1(ctx, i)) * 10);
        quoted(out, whisper_full_get_segment_text(ctx, i));
        std::fputs(", \"tokens\": [", out);
        const int tokens = whisper_full_n_tokens(ctx, i);
        for (int j = 0; j < tokens; ++j) {
            std::fputs(j == 0 ? "{\"text\": " : ", {\"text\": ", out);
            quoted(out, whisper_full_get_token_text(ctx, i, j));
            std::fprintf(out, ", \"t_dtw\": %" PRId64 "}", int64_t(whisper_full_get_token_data(ctx, i, j).t_dtw));
        }
        std::fputs("]}", out);
    }
    std::fputs("\n]}\n", out);
    const bool bad = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || bad) return fail("результат не записался", 1);
    whisper_free(ctx);
    return 0;
}
