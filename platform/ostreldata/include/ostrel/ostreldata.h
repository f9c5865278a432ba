// Interface types shared by the imaging libraries of this family: image and
// grid sizes, pixel points and the result codes of an algorithm call.
#pragma once

namespace ostrel {

// A width and a height, in pixels or in cells. Any int is representable;
// the algorithm that receives it decides what is valid.
class HVSize {
public:
    constexpr HVSize() noexcept = default;
    constexpr HVSize(int width, int height) noexcept : width_(width), height_(height) {}

    constexpr int width() const noexcept { return width_; }
    constexpr int height() const noexcept { return height_; }

private:
    int width_ = 0;
    int height_ = 0;
};

// A pixel position: x is the column (horizontal), y the row (vertical).
struct AlgorithmPoint {
    int x;
    int y;
};

// Result of an algorithm call.
enum enum_AlgorithmErrorType {
    Algorithm_Success = 0,     // processed; outputs are valid
    Algorithm_Failure = 1,     // the algorithm ran and could not produce a result
    Algorithm_ParamError = 2,  // a parameter is invalid; outputs are untouched
};

static_assert(sizeof(HVSize) == 8, "HVSize is two ints");
static_assert(sizeof(AlgorithmPoint) == 8, "AlgorithmPoint is two ints, x first");

}  // namespace ostrel
