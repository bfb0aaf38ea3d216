#pragma once
// The packer's output: written to a unique temporary beside the output and
// renamed over it only when complete, so a failed or interrupted run leaves
// whatever the output path held as it was and no temporary behind.
#include <cstdint>
#include <string>
#include <vector>

class pack_output {
public:
    pack_output() = default;
    pack_output(const pack_output&) = delete;
    pack_output& operator=(const pack_output&) = delete;
    ~pack_output();  // removes the temporary unless committed

    // Refuses an output that is a folder or the kernel image itself (same
    // device and inode, whatever path or link names it), then makes the
    // temporary, which also proves the folder exists and takes files.
    [[nodiscard]] bool open(const std::string& output_path, const std::string& kernel_path,
                            std::string& error);

    // Writes the image into the temporary and renames it over the output.
    [[nodiscard]] bool commit(const std::vector<uint8_t>& image, std::string& error);

private:
    std::string output_path_;
    std::string temp_path_;  // empty once renamed or removed
    int fd_ = -1;
};
