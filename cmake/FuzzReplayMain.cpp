// Runs a fuzz target over every file of the given folders, so that inputs found
// by fuzzing stay in the ordinary test suite.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes);

static bool ReadFile(const std::string& aPath, std::vector<uint8_t>& aBytes)
{
    FILE* f = fopen(aPath.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        aBytes.insert(aBytes.end(), chunk, chunk + n);
    }
    fclose(f);
    return true;
}

int main(int aArgc, char** aArgv)
{
    unsigned count = 0;
    for (int i = 1; i < aArgc; i++) {
        DIR* dir = opendir(aArgv[i]);
        if (dir == nullptr) {
            continue; // no inputs kept yet
        }
        while (struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::vector<uint8_t> bytes;
            if (ReadFile(std::string(aArgv[i]) + "/" + entry->d_name, bytes)) {
                LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
                count++;
            }
        }
        closedir(dir);
    }
    // An empty input always runs, so a target that crashes on nothing is caught.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(""), 0);
    printf("%u inputs replayed\n", count + 1);
    return 0;
}
