/*
 * Decodes NumPy arrays into row-major doubles, whatever their stored element type or axis order.
 * `readNpz` opens the zip archive from memory, unpacks its ".npy" members and passes them to
 * `readNpy`, which reads the text header and then converts the data. Format problems that are
 * detected end in `fail`, which throws, so a caller gets a full result or an exception.
 */
#include "NpyArchive.h"

#include "DiarizationEngine.h"

#include <QRegularExpression>
#include <zip.h>

#include <cstring>
#include <memory>

namespace zelmor::diarization {

namespace {

[[noreturn]] void fail(const char* what) {
    throw DiarizationError(std::string("Повреждён файл модели голосов: ") + what);
}

// Copies instead of casting the pointer, since the data may start at any alignment. The bytes are
// taken in host order, which matches the file on a little-endian machine.
template <typename T>
T readLittle(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

NpyArray readNpy(const QByteArray& bytes) {
    // Ten bytes cover the 6-byte magic, two version bytes and the shortest length field.
    if (bytes.size() < 10 || std::memcmp(bytes.constData(), "\x93NUMPY", 6) != 0) fail("не NumPy");
    const int major = static_cast<unsigned char>(bytes[6]);
    qsizetype headerLength = 0;
    qsizetype headerStart = 0;
    // Version 1 stores the header length in two bytes, later versions in four, so the header text
    // starts at byte 10 or 12.
    if (major == 1) {
        headerLength = readLittle<quint16>(bytes.constData() + 8);
        headerStart = 10;
    } else {
        if (bytes.size() < 12) fail("короткий заголовок");
        headerLength = readLittle<quint32>(bytes.constData() + 8);
        headerStart = 12;
    }
    if (headerStart + headerLength > bytes.size()) fail("короткий заголовок");
    // The header is a Python dictionary literal. Three patterns pick out the needed keys, so their
    // order and other keys do not matter.
    const QString header = QString::fromLatin1(bytes.mid(headerStart, headerLength));

    static const QRegularExpression descrRe(QStringLiteral("'descr'\\s*:\\s*'([<>|=])([fi])(\\d+)'"));
    static const QRegularExpression orderRe(QStringLiteral("'fortran_order'\\s*:\\s*(True|False)"));
    static const QRegularExpression shapeRe(QStringLiteral("'shape'\\s*:\\s*\\(([^)]*)\\)"));
    const auto descr = descrRe.match(header);
    const auto order = orderRe.match(header);
    const auto shapeMatch = shapeRe.match(header);
    if (!descr.hasMatch() || !order.hasMatch() || !shapeMatch.hasMatch()) fail("заголовок");
    if (descr.captured(1) == QLatin1String(">")) fail("порядок байтов");
    const QChar kind = descr.captured(2)[0];
    const int width = descr.captured(3).toInt();
    // Leaves f4, f8, i4 and i8, the types the conversion loop can read; it tells them apart by
    // `kind` and by whether the width is 4.
    if (!((kind == u'f' && (width == 4 || width == 8)) || (kind == u'i' && (width == 4 || width == 8)))) fail("тип");

    NpyArray array;
    std::size_t count = 1;
    // Skipping empty parts handles Python's trailing comma: "(128,)" gives one dimension of 128.
    // An empty "()" gives no dimensions, and `count` stays 1 for a scalar.
    for (const auto& part : shapeMatch.captured(1).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const long dim = part.trimmed().toLong(&ok);
        if (!ok || dim < 0) fail("размеры");
        array.shape.push_back(dim);
        count *= std::size_t(dim);
    }
    const qsizetype dataStart = headerStart + headerLength;
    if (qsizetype(count * width) > bytes.size() - dataStart) fail("короткие данные");
    array.values.resize(count);
    const char* data = bytes.constData() + dataStart;
    for (std::size_t i = 0; i < count; ++i) {
        const char* p = data + i * width;
        if (kind == u'f') array.values[i] = width == 4 ? readLittle<float>(p) : readLittle<double>(p);
        else array.values[i] = width == 4 ? double(readLittle<qint32>(p)) : double(readLittle<qint64>(p));
    }
    // With one axis both orders are the same, so nothing needs moving.
    if (order.captured(1) == QLatin1String("True") && array.shape.size() > 1) {
        // Column-major on disk: reverse the axes into row-major order.
        std::vector<double> rowMajor(count);
        const std::size_t dims = array.shape.size();
        std::vector<std::size_t> index(dims, 0);
        for (std::size_t i = 0; i < count; ++i) {
            // The first axis has stride 1 on disk. For shape 2 x 3, index (0, 1) gives 0 * 1 + 1 *
            // 2 = 2, the third stored value.
            std::size_t fortran = 0, stride = 1;
            for (std::size_t d = 0; d < dims; ++d) {
                fortran += index[d] * stride;
                stride *= std::size_t(array.shape[d]);
            }
            rowMajor[i] = array.values[fortran];
            // Counts up like an odometer with the last axis fastest: in a 2 x 3 array (0, 2) is
            // followed by (1, 0).
            for (std::size_t d = dims; d-- > 0;) {
                if (++index[d] < std::size_t(array.shape[d])) break;
                index[d] = 0;
            }
        }
        array.values = std::move(rowMajor);
    }
    return array;
}

std::map<QString, NpyArray> readNpz(const QByteArray& archive) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: `archive` keeps its bytes and must outlive `zip`,
    // as it does within this function.
    zip_source_t* source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
    if (!source) fail("архив");
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open_from_source(source, ZIP_RDONLY, &error), &zip_discard);
    if (!zip) {
        // Opening takes over the source on success alone; after a failure it still has to be freed
        // here.
        zip_source_free(source);
        fail("архив");
    }
    std::map<QString, NpyArray> arrays;
    const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) fail("архив");
        QString name = QString::fromUtf8(stat.name);
        if (!name.endsWith(QLatin1String(".npy"))) continue;
        // The limit of 268435456 bytes is per member and is tested before the buffer is allocated.
        if (stat.size > (1u << 28)) fail("слишком большой");
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), zip_uint64_t(i), 0),
                                                                &zip_fclose);
        if (!file) fail("архив");
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        if (zip_fread(file.get(), bytes.data(), stat.size) != zip_int64_t(stat.size)) fail("архив");
        // The key drops the extension, so "mean.npy" is found as "mean". If a name occurs twice,
        // `emplace` keeps the first.
        name.chop(4);
        arrays.emplace(name, readNpy(bytes));
    }
    return arrays;
}

}  // namespace zelmor::diarization
