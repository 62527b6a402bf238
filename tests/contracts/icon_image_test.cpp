/*
 * Checks icon_from_bgra, which turns BGRA pixels into RGBA by swapping the blue and red bytes.
 * When every pixel's alpha is zero, it reads a mask through the callback and takes alpha from it;
 * otherwise it keeps the pixels' own alpha and never calls the callback. A failed mask read, or
 * pixel data of the wrong size for width × height, gives no icon.
 */
#include "host/contracts/icon_image.h"

#include <gtest/gtest.h>

namespace plink {
namespace {

TEST(IconFromBgra, AlphaFromMaskWhenNoPixelHasAlpha) {
  // Two pixels, BGRA, no alpha: the mask makes the first opaque and the second transparent.
  std::vector<std::uint8_t> bgra{1, 2, 3, 0, 4, 5, 6, 0};
  bool mask_read = false;
  auto icon = icon_from_bgra(bgra, 2, 1, [&]() -> std::optional<std::vector<std::uint8_t>> {
    mask_read = true;
    // A black mask pixel gives alpha 255 and a white one gives alpha 0, which matches the expected
    // rgba.
    return std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 0};
  });
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(mask_read);
  EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 0}));
}

TEST(IconFromBgra, OwnAlphaKeptAndMaskNotRead) {
  std::vector<std::uint8_t> bgra{10, 20, 30, 0, 40, 50, 60, 7};
  auto icon = icon_from_bgra(bgra, 2, 1, []() -> std::optional<std::vector<std::uint8_t>> {
    ADD_FAILURE() << "mask read although a pixel has alpha";
    return std::nullopt;
  });
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{30, 20, 10, 0, 60, 50, 40, 7}));
}

TEST(IconFromBgra, FailedMaskReadOrWrongSizeGivesNoIcon) {
  auto no_mask = []() -> std::optional<std::vector<std::uint8_t>> { return std::nullopt; };
  // Every alpha is zero and the mask read fails, so there is no icon.
  EXPECT_FALSE(icon_from_bgra({0, 0, 0, 0}, 1, 1, no_mask).has_value());
  // A 2×1 icon needs 8 bytes but gets 4.
  EXPECT_FALSE(icon_from_bgra({0, 0, 0, 255}, 2, 1, no_mask).has_value());
}

}  // namespace
}  // namespace plink
