#pragma once

#include <cstdint>
#include <span>

#include "engine/ImageConversion.h"

#include "platform/imageio/OutputFormat.h"

// The facts of each output type, one descriptor per code: everything that differs from one type
// to the next is declared beside its encoder (platform/imageio/OutputFormat.h) and read by the
// writer, the settings rules and the menus. The file extension a conversion gives its files is
// the "ImageExtension" resource's (ImageFileExtensionForType), which holds the descriptors'.

using BitmapFileType = platform::BitmapFileType;
using OutputColorModels = platform::OutputColorModels;
using OutputTypeFacts = platform::OutputFormat;

// Every row, in code order from 1.
std::span<const OutputTypeFacts> OutputTypeTable();

// The row of a code; nullptr when it has none.
const OutputTypeFacts* FindOutputType(std::int32_t code);

// The row the system image writer encodes a code by: its own when it has a type identifier,
// otherwise that of an unknown code, which is written as JPEG ("public.jpeg", nothing else set).
const OutputTypeFacts& WriterFactsForOutputType(std::int32_t code);

// The row of a type the menus offer; nullptr for every other code.
const OutputTypeFacts* MenuOutputType(std::int64_t code);

// The uniform type identifier an output type is encoded under.
const char* TypeIdentifierForOutputType(std::int32_t imageType);

// Output types into which the image-file path copies the source's metadata.
bool TypeKeepsMetadata(std::int32_t imageType);
BitmapFileType BitmapFileTypeForImageType(std::int32_t imageType);
// Output types a bitmap image representation writes.
bool TypeSupportedByBitmapRep(std::int32_t imageType);
