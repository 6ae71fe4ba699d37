// Each settings tier's frame against its reference picture in reference/:
// the room loaded for the tier at 1280 x 720, a few frames drawn on the
// fixed-step clock from the seed 1, the frame reduced to 320 x 180. A change
// that alters the picture (a lost light pass, the heat haze missing, a
// shader computing another colour) fails here; the frame then drawn is left
// in the test's build folder as <tier>_frame.png, beside <tier>_diff.png
// showing where it differs.
//
// After a change that is meant to alter the picture, make new references
// and commit them:
//   cd build/tests/app/renderer/frames
//   BQ_UPDATE_REFERENCE_FRAMES=1 ./test_product_frames --gtest_filter='ReferenceFrames.*'
// (this writes tests/app/renderer/frames/reference/<tier>.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "product_frame_harness.h"
#include "source_tree.h"

namespace {

using namespace productframe;

const std::string kFolder = SourceTreePath("tests/app/renderer/frames/reference");

bool Updating() {
  const char* value = std::getenv("BQ_UPDATE_REFERENCE_FRAMES");
  return value && std::string(value) == "1";
}

// Where two pictures differ: white where a channel is more than the
// threshold away, the frame darkened elsewhere.
Image DifferencePicture(const Image& frame, const Image& reference) {
  Image out = frame;
  for (size_t i = 0; i + 2 < out.rgb.size() && i + 2 < reference.rgb.size(); i += 3) {
    int largest = 0;
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(frame.rgb[i + c] - reference.rgb[i + c]));
    for (int c = 0; c < 3; ++c) out.rgb[i + c] = largest > kThreshold ? 255 : frame.rgb[i + c] / 4;
  }
  return out;
}

TEST(ReferenceFrames, EachTierMatchesItsReferencePicture) {
  for (const Tier& tier : kTiers) {
#if defined(BQ_SANITIZE) || defined(BQ_TSAN)
    // Unoptimised and checked, a load of the room takes about ten seconds:
    // the sanitizer build draws the top tier only, which runs the most code
    // (the other tiers' pictures are checked by the normal build).
    if (std::string(tier.name) != "top" && !Updating()) continue;
#endif
    SCOPED_TRACE(tier.name);
    const Image frame = ReferenceMoment(tier);
    ASSERT_EQ(frame.width, static_cast<int>(kReferenceWidth) / kReferenceFactor) << "no frame was drawn";
    const std::string path = ReferencePath(kFolder, tier);
    std::string error;
    if (Updating()) {
      EXPECT_TRUE(WritePng(path, frame, &error)) << error;
      continue;
    }
    Image reference;
    ASSERT_TRUE(ReadPng(path, &reference, &error)) << error << "\n(make it with BQ_UPDATE_REFERENCE_FRAMES=1)";
    const Difference d = Compare(frame, reference, kThreshold);
    EXPECT_LE(d.fractionOff, kMaxFractionOff)
        << d.pixelsOff << " pixels (" << d.fractionOff * 100.0 << " %) have a channel more than " << kThreshold
        << " away from the reference (largest " << d.largest << ", mean " << d.mean << "); see "
        << tier.name << "_frame.png and " << tier.name << "_diff.png in the test's build folder";
    if (d.fractionOff > kMaxFractionOff) {
      WritePng(std::string(tier.name) + "_frame.png", frame);
      WritePng(std::string(tier.name) + "_diff.png", DifferencePicture(frame, reference));
    }
  }
}

// The tiers differ from each other by more than the tolerance: the
// comparison can tell the shaders and the haze apart.
TEST(ReferenceFrames, TheTiersReferencesDifferBeyondTheTolerance) {
  Image pictures[3];
  for (int i = 0; i < 3; ++i) {
    std::string error;
    ASSERT_TRUE(ReadPng(ReferencePath(kFolder, kTiers[i]), &pictures[i], &error)) << error;
  }
  for (int i = 0; i < 3; ++i)
    for (int k = i + 1; k < 3; ++k) {
      SCOPED_TRACE(std::string(kTiers[i].name) + " and " + kTiers[k].name);
      EXPECT_GT(Compare(pictures[i], pictures[k], kThreshold).fractionOff, kMaxFractionOff);
    }
}

}  // namespace
