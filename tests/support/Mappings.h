#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

// The mapping of this process that holds an address, as /proc/self/smaps describes it.
struct MappingInfo {
    bool found = false;
    std::string name;   // "[heap]", a file's path, or empty for anonymous memory
    std::string flags;  // the VmFlags, each followed by a space ("rd wr mr ... hg ")
};

inline MappingInfo MappingOf(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    MappingInfo info;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = start <= at && at < end;
            if (inside) {
                // address perms offset device inode [name]
                std::string field;
                for (int i = 0; i < 4 && head >> field; ++i) {
                }
                std::getline(head >> std::ws, info.name);
                info.found = true;
            }
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) {
            info.flags = line.substr(8) + " ";
            return info;
        }
    }
    return info;
}
