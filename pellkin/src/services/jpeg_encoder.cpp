/*
 * Turns a captured image into JPEG bytes in memory with libjpeg. The size checks come first, so
 * the row loop can index the pixel buffer without testing it again. After them, libjpeg's fatal
 * errors jump back into `encode_jpeg`, which answers an ordinary failed result instead of letting
 * the library end the process.
 */
#include "services/jpeg_encoder.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace pellkin::services {

namespace {

// `manager` must stay the first member: `on_error` casts libjpeg's pointer to it back to the whole
// trap.
struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg forbids this callback to return, hence the jump; the text is formatted first because the
// handler reads it.
void on_error(j_common_ptr info) {
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    (*info->err->format_message)(info, trap->message);
    std::longjmp(trap->jump, 1);
}

int pixel_size(const Image& image) {
    return image.format == PixelFormat::bgrx ? 4 : 3;
}

}  // namespace

common::result<Bytes> encode_jpeg(const Image& image, int quality) {
    if (image.width <= 0 || image.height <= 0) return common::fail("empty image");
    // Padding at a row's end is accepted: 1920 bgrx pixels need a stride of at least 7680 bytes.
    if (image.stride < image.width * pixel_size(image) ||
        image.pixels.size() < static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height))
        return common::fail("image data too short");

    jpeg_compress_struct info{};
    ErrorTrap trap{};
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = on_error;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return common::fail(std::string("JPEG encoding failed: ") + trap.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &out_size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = pixel_size(image);
    // 32-bit captures go to the encoder as they are; it reads the channels in place.
    info.in_color_space = image.format == PixelFormat::bgrx ? JCS_EXT_BGRX : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    // `jpeg_write_scanlines` advances `next_scanline`, which ends the loop.
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(image.pixels.data() + static_cast<std::size_t>(info.next_scanline) *
                                                                   static_cast<std::size_t>(image.stride));
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // `out_size` holds the final length only after `jpeg_finish_compress`.
    Bytes bytes(out, out + out_size);
    std::free(out);
    return bytes;
}

}  // namespace pellkin::services
