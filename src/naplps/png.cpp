#include "naplps/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

std::string errno_text(const char *what, const char *path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

void png_fail(png_structp png, png_const_charp message) {
    auto *error = static_cast<std::string *>(png_get_error_ptr(png));
    if (error) *error = message;
    png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

} // namespace

bool nap_write_png(const char *path, const nap_picture &picture, std::string &error) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != size_t(picture.width) * size_t(picture.height)) {
        error = "empty picture";
        return false;
    }
    file_ptr f(std::fopen(path, "wb"));
    if (!f) {
        error = errno_text("cannot create", path);
        return false;
    }
    std::string png_message;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_message, png_fail, png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<uint8_t> row(size_t(picture.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write " + std::string(path) + ": " + png_message;
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
        const uint32_t *src = &picture.pixels[size_t(y) * size_t(picture.width)];
        for (int x = 0; x < picture.width; ++x) {
            row[size_t(x) * 3] = uint8_t(src[x] >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(src[x] >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(f.get()) != 0 || std::ferror(f.get())) {
        error = errno_text("cannot write", path);
        return false;
    }
    FILE *raw = f.release();
    if (std::fclose(raw) != 0) {
        error = errno_text("cannot write", path);
        return false;
    }
    return true;
}

bool nap_read_png(const char *path, nap_picture &picture, std::string &error) {
    file_ptr f(std::fopen(path, "rb"));
    if (!f) {
        error = errno_text("cannot open", path);
        return false;
    }
    std::string png_message;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &png_message, png_fail, png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "cannot read " + std::string(path) + ": " + png_message;
        return false;
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || png_get_rowbytes(png, info) != w * 3)
        png_error(png, "unsupported size or format");
    picture.width = int(w);
    picture.height = int(h);
    picture.pixels.assign(size_t(w) * h, 0);
    row.resize(size_t(w) * 3);
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        uint32_t *dst = &picture.pixels[size_t(y) * w];
        for (png_uint_32 x = 0; x < w; ++x)
            dst[x] = uint32_t(row[x * 3]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3 + 2];
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

int nap_file_to_png(const char *in, const char *out, int width, int height, std::string &error) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        error = "bad picture size";
        return 1;
    }
    file_ptr f(std::fopen(in, "rb"));
    if (!f) {
        error = errno_text("cannot open", in);
        return 1;
    }
    nap_decoder *d = nap_new(width, height);
    std::vector<uint8_t> buf(65536);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) nap_feed(d, buf.data(), n);
    bool failed = std::ferror(f.get()) != 0;
    nap_finish(d);
    if (failed) {
        error = errno_text("cannot read", in);
        nap_free(d);
        return 1;
    }
    bool ok = nap_write_png(out, nap_picture_of(d), error);
    nap_free(d);
    return ok ? 0 : 1;
}
