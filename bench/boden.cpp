// The floor of every conversion: LibRaw's own decode with the settings quorvel uses (open,
// unpack, dcraw_process with AHD, dcraw_make_mem_image) and nothing else. The settings are
// written out here rather than shared with develop/raw_laden.cpp on purpose: the floor links
// LibRaw alone, so nothing of the program can make it faster or slower.

#include <libraw/libraw.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel_boden FILE.nef\n");
    return 2;
  }
  auto raw = std::make_unique<LibRaw>();
  auto& p = raw->imgdata.params;
  p.use_camera_wb = 1;
  p.no_auto_bright = 1;
  p.output_bps = 16;
  p.gamm[0] = 1.0;
  p.gamm[1] = 1.0;
  p.highlight = 2;
  p.user_qual = 3;
  p.output_color = 1;
  p.user_flip = -1;
  int r = raw->open_file(argv[1]);
  if (r == LIBRAW_SUCCESS) r = raw->unpack();
  if (r == LIBRAW_SUCCESS) r = raw->dcraw_process();
  libraw_processed_image_t* bild = nullptr;
  if (r == LIBRAW_SUCCESS) bild = raw->dcraw_make_mem_image(&r);
  if (r != LIBRAW_SUCCESS || !bild) {
    std::fprintf(stderr, "%s\n", libraw_strerror(r));
    return 1;
  }
  std::printf("%dx%d\n", bild->width, bild->height);
  LibRaw::dcraw_clear_mem(bild);
  return 0;
}
