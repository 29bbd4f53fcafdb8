/*
 * Fetches the whole image as one range starting at address 0.
 */
#include "image_geometry.h"

sReadOutcome ReadImage(TMBus& bus, uint8_t* dest) {
    return ReadRange(bus, 0, dest, ImageChunks, ImageReadText);
}
