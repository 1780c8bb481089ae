// PNG output through libpng.
//
// libpng reports errors by longjmp. Jumping over C++ destructors is undefined, so every libpng
// call happens inside encode(), a function that owns no objects with destructors; the error
// handler copies the message out and jumps back there, and the RAII owners live in the caller.
#include "tools/png/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

struct ErrorSink {
    std::jmp_buf jump;
    char message[256];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp text) {
    auto *sink = static_cast<ErrorSink *>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", text ? text : "unknown libpng error");
    std::longjmp(sink->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Owns the libpng write and info structures.
class PngWriteStruct {
  public:
    explicit PngWriteStruct(ErrorSink &sink)
        : png_(
              png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning)) {
        if (png_ != nullptr)
            info_ = png_create_info_struct(png_);
    }
    ~PngWriteStruct() { png_destroy_write_struct(&png_, &info_); }
    PngWriteStruct(const PngWriteStruct &) = delete;
    PngWriteStruct &operator=(const PngWriteStruct &) = delete;

    bool ok() const { return png_ != nullptr && info_ != nullptr; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Owns the output FILE; close() reports write errors that only show up when buffers are flushed.
class OutputFile {
  public:
    explicit OutputFile(const std::filesystem::path &path)
        : file_(std::fopen(path.c_str(), "wb")), error_(file_ ? 0 : errno) {}
    ~OutputFile() {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *get() const { return file_; }
    int open_error() const { return error_; }
    bool close() {
        std::FILE *file = file_;
        file_ = nullptr;
        const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
        return std::fclose(file) == 0 && flushed;
    }

  private:
    std::FILE *file_;
    int error_;
};

// All libpng calls; returns false (message in sink) if libpng gave up. No destructors in here.
bool encode(png_structp png, png_infop info, ErrorSink &sink, std::FILE *file, int width,
            int height, const std::uint8_t *rgb) {
    if (setjmp(sink.jump) != 0)
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb + stride * static_cast<std::size_t>(y));
    png_write_end(png, info);
    return true;
}

[[noreturn]] void fail(const std::filesystem::path &path, const std::string &why) {
    throw std::runtime_error("cannot write PNG " + path.string() + ": " + why);
}

} // namespace

namespace zelvo {

void write_png(const std::filesystem::path &path, int width, int height,
               std::span<const std::uint8_t> rgb) {
    // PNG allows up to 2^31 - 1 per side; libpng's default limit is 1000000.
    constexpr int max_side = 1000000;
    if (width <= 0 || height <= 0 || width > max_side || height > max_side)
        fail(path, "image size " + std::to_string(width) + " x " + std::to_string(height) +
                       " is not between 1 and " + std::to_string(max_side) + " per side");
    const std::size_t expected =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    if (rgb.size() != expected)
        fail(path, "pixel data has " + std::to_string(rgb.size()) + " bytes, a " +
                       std::to_string(width) + " x " + std::to_string(height) +
                       " RGB image needs " + std::to_string(expected));

    ErrorSink sink{};
    PngWriteStruct writer(sink);
    if (!writer.ok())
        fail(path, "libpng could not allocate its structures");

    OutputFile file(path);
    if (file.get() == nullptr)
        fail(path, std::generic_category().message(file.open_error()));

    const bool encoded =
        encode(writer.png(), writer.info(), sink, file.get(), width, height, rgb.data());
    const bool closed = file.close();
    if (!encoded || !closed) {
        // Only a regular file is ours to delete: never a device or pipe we were pointed at.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored))
            std::filesystem::remove(path, ignored);
        fail(path, encoded ? "write error (disk full?)" : std::string("libpng: ") + sink.message);
    }
}

} // namespace zelvo
