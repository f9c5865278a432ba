// sorvel-scene's camera pattern: a camera-like scene drawn from the seed,
// the options given replacing what was drawn, and the truth it writes.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "camera_scene.h"

namespace sorvel::scene {

// Whether `option` (with its dashes) is one of the camera pattern's own.
bool isCameraOption(const std::string& option);

// The scene drawn from `seed`, then every option in `given` (keys with
// their dashes: --board, --pitch, --blur-kind, ...) set as given. Throws
// std::invalid_argument naming the option and the value it refuses.
CameraScene cameraSceneFor(std::uint64_t seed, const std::map<std::string, std::string>& given);

// One line on what the frame holds: the board, its lattice, the blur, the
// noise.
std::string describeCamera(const CameraScene& scene, const CameraFrame& frame);

// The truth as text: a line of words and figures for each fact, then the
// feature points, one a line: their board indices and image coordinates.
void writeCameraTruth(std::ostream& out, const CameraScene& scene, const CameraFrame& frame);

}  // namespace sorvel::scene
