// Shading table upload.
#pragma once

#include <cstdint>

namespace n40 {

// Declares two shading uploads, each taking three dark and three white 16-bit arrays with a pixel
// count; the planar form adds an ignored argument and a layout type.
int AsicUploadShading(const std::uint16_t* dark0, const std::uint16_t* dark1, const std::uint16_t* dark2,
                      const std::uint16_t* white0, const std::uint16_t* white1, const std::uint16_t* white2,
                      std::uint32_t pixels);
int AsicUploadShadingPlanar(const std::uint16_t* dark0, const std::uint16_t* dark1, const std::uint16_t* dark2,
                            const std::uint16_t* white0, const std::uint16_t* white1, const std::uint16_t* white2,
                            std::uint32_t pixels, int ignored, int layoutType);

}  // namespace n40
