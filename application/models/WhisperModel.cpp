/*
 * Supplies the fixed model tables and the download folders they pair with: the speech list goes
 * with the whisper host, the language list with the llm host. Each function builds its static
 * object on the first call and returns a reference to that same object until program exit.
 */
#include "WhisperModel.h"

namespace zelmor {

// An id, size and digest describe one published file, so change them together: an installed file
// whose size differs from `bytes` no longer counts as installed. The two entries of quality 3 are
// ranked by size, 1624555275 over 574041195.
const QList<WhisperModel>& whisperCatalog() {
    static const QList<WhisperModel> catalog = {
        {QStringLiteral("ggml-small-q5_1.bin"), QStringLiteral("Лёгкая"),
         QStringLiteral("Для старых компьютеров и черновиков. Чаще ошибается в именах и терминах."), 190085487,
         QStringLiteral("ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb"), 4, 1},
        {QStringLiteral("ggml-large-v3-turbo-q5_0.bin"), QStringLiteral("Оптимальная"),
         QStringLiteral("Сжатая версия «Точной»: занимает втрое меньше места."), 574041195,
         QStringLiteral("394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"), 3, 3},
        {QStringLiteral("ggml-large-v3-turbo.bin"), QStringLiteral("Точная"),
         QStringLiteral("Без сжатия. Подходит для важных звонков."), 1624555275,
         QStringLiteral("1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"), 3, 3},
        {QStringLiteral("ggml-large-v3.bin"), QStringLiteral("Максимальная"),
         QStringLiteral("Самая большая и самая медленная."), 3095033483,
         QStringLiteral("64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2"), 1, 4},
    };
    return catalog;
}

const QList<WhisperModel>& llmCatalog() {
    static const QList<WhisperModel> catalog = {
        {QStringLiteral("Qwen3.5-4B-Q4_K_M.gguf"), QStringLiteral("Qwen 3.5 4B"),
         QStringLiteral("Саммари, задачи, подсказки имён и ответы по звонку."), 2740937888,
         QStringLiteral("00fe7986ff5f6b463e62455821146049db6f9313603938a70800d1fb69ef11a4"), 0, 0},
    };
    return catalog;
}

// Keep the final slash, since the id follows it directly.
const QUrl& whisperHost() {
    static const QUrl host(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"));
    return host;
}

const QUrl& llmHost() {
    static const QUrl host(QStringLiteral("https://huggingface.co/unsloth/Qwen3.5-4B-GGUF/resolve/main/"));
    return host;
}

}  // namespace zelmor
