// The PostScript calculator of type 4 functions: a program text compiled and run on inputs
// taken from the text's own bytes.
#include <cstddef>
#include <cstdint>

#include "engine/extraction/PostScriptCalculator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PostScriptProgram program;
    if (!program.Parse(data, size)) return 0;
    OperandStack stack;
    for (int run = 0; run < 3; ++run) {
        stack.Reset();
        for (int i = 0; i < run + 1; ++i) stack.PushReal(size ? data[(i * 7 + run) % size] / 255.0 : 0.5);
        program.Execute(stack);
    }
    return 0;
}
