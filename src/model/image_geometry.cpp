#include "image_geometry.h"

int ReadImage(TMBus& bus, uint8_t* dest) {
    return bus.ReadRange(0, dest, ImageChunks, ImageReadText);
}
