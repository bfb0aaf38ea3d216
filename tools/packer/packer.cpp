#include "tools/packer/packer.h"

#include <elf.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/common/file_reader.h"
#include "tools/common/run_tool.h"
#include "tools/packer/interrupt.h"
#include "tools/packer/output_file.h"

namespace {

using tavro::cli::read_regular_file;
using tavro::cli::run_tool;

bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffered bytes, so the test below also catches errors that show up only
    // then, such as a full disk. A failed open ends up there too, because it sets the stream's
    // fail state.
    out.close();
    if (!out) {
        error = path + ": write error";
        return false;
    }
    return true;
}

const char* const interrupted = "interrupted";

// Runs a helper (argument vector, no shell). A SIGINT or SIGTERM to the
// packer is passed on to the helper, which is waited for before the packer
// cleans up; such a stop reads as interrupted.
bool run_helper(const std::vector<std::string>& argv, std::string& error) {
    if (run_tool(argv, error, pack_pending_signal)) return true;
    if (pack_pending_signal() != 0) error = interrupted;
    return false;
}

// Between steps: stops the road once a SIGINT or SIGTERM has arrived.
bool go_on(std::string& error) {
    if (pack_pending_signal() == 0) return true;
    error = interrupted;
    return false;
}

// The private folder the linking works in, removed with all it holds.
struct work_folder {
    std::string path;
    ~work_folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// Lowest byte first, whatever the host's byte order: 0x00012345 is appended as 45 23 01 00.
void put_le32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The firmware applies no relocations and the entry applies only RELATIVE ones:
// any other dynamic relocation in the linked stub would be left unresolved.
std::string check_dynamic_relocations(const std::vector<uint8_t>& elf) {
    if (elf.size() < sizeof(Elf64_Ehdr)) return "linked stub: not an ELF file";
    Elf64_Ehdr eh;
    // Headers are copied out with memcpy because the byte buffer promises no alignment for ELF
    // structures.
    std::memcpy(&eh, elf.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return "linked stub: not an ELF64 file";
    // The entry size must match exactly, since the loop below steps through the table by
    // sizeof(Elf64_Shdr).
    if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > elf.size())
        return "linked stub: section table out of range";
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, elf.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        // A REL section is refused by its type alone, whatever entries it holds; RELA sections are
        // judged entry by entry.
        if (sh.sh_type == SHT_REL) return "linked stub: REL dynamic relocations are not supported";
        if (sh.sh_type != SHT_RELA) continue;
        if (sh.sh_offset + sh.sh_size > elf.size()) return "linked stub: relocation section out of range";
        for (uint64_t off = 0; off + sizeof(Elf64_Rela) <= sh.sh_size; off += sizeof(Elf64_Rela)) {
            Elf64_Rela r;
            std::memcpy(&r, elf.data() + sh.sh_offset + off, sizeof r);
            if (ELF64_R_TYPE(r.r_info) != R_AARCH64_RELATIVE) {
                char line[160];
                std::snprintf(line, sizeof line,
                              "linked stub: dynamic relocation of type %u at 0x%llx is not "
                              "R_AARCH64_RELATIVE",
                              unsigned(ELF64_R_TYPE(r.r_info)),
                              static_cast<unsigned long long>(r.r_offset));
                return line;
            }
        }
    }
    // Empty means accepted; the caller uses the string directly as its error message.
    return "";
}

}  // namespace

// Returns an empty string when the sizes are acceptable. Since code_size may not exceed
// kernel_size, the 32-bit limit on the kernel covers both values, and pack_boot_image relies on
// that when it narrows them for the trailer.
std::string pack_check_kernel(uint64_t kernel_size, uint64_t code_size) {
    if (kernel_size == 0) return "kernel image is empty";
    if (kernel_size > 0xffffffffull)
        return "kernel image of " + std::to_string(kernel_size) +
               " bytes does not fit the 32-bit size trailer";
    if (code_size == 0) return "code size must not be 0";
    if (code_size > kernel_size)
        return "code size " + std::to_string(code_size) + " is larger than the kernel image (" +
               std::to_string(kernel_size) + " bytes)";
    return "";
}

bool pack_compress(const std::vector<uint8_t>& kernel, int level, std::vector<uint8_t>& frame,
                   std::string& error) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (cctx == nullptr) {
        error = "zstd: cannot create a compression context";
        return false;
    }
    bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 27)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0));
    if (!ok) {
        ZSTD_freeCCtx(cctx);
        error = "zstd: cannot set the frame parameters";
        return false;
    }
    // Streaming with an unknown source size keeps the window descriptor at 2^27
    // instead of shrinking it to the input. The input goes in by 1 MiB, so a
    // SIGINT or SIGTERM stops a long compression soon.
    frame.resize(ZSTD_compressBound(kernel.size()) + 64);
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    for (size_t done = 0; done < kernel.size();) {
        const size_t piece = std::min<size_t>(kernel.size() - done, size_t{1} << 20);
        ZSTD_inBuffer in{kernel.data() + done, piece, 0};
        while (in.pos < in.size) {
            size_t r = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue);
            if (ZSTD_isError(r)) {
                error = std::string("zstd: ") + ZSTD_getErrorName(r);
                ZSTD_freeCCtx(cctx);
                return false;
            }
        }
        done += piece;
        if (!go_on(error)) {
            ZSTD_freeCCtx(cctx);
            return false;
        }
    }
    ZSTD_inBuffer in{nullptr, 0, 0};
    for (;;) {
        size_t r = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end);
        if (ZSTD_isError(r)) {
            error = std::string("zstd: ") + ZSTD_getErrorName(r);
            ZSTD_freeCCtx(cctx);
            return false;
        }
        if (r == 0) break;
    }
    ZSTD_freeCCtx(cctx);
    frame.resize(out.pos);
    return true;
}

// The trailer is the last 8 bytes, so it can be found from the end of the blob: a 1000-byte frame
// gives 1008 bytes, with kernel_size at 1000 and code_size at 1004.
std::vector<uint8_t> pack_blob(const std::vector<uint8_t>& frame, uint32_t kernel_size,
                               uint32_t code_size) {
    std::vector<uint8_t> blob(frame);
    put_le32(blob, kernel_size);
    put_le32(blob, code_size);
    return blob;
}

namespace {

// A road stopped by a signal says which, so the tool can end by it.
pack_result& finish(pack_result& result) {
    if (!result.ok && result.error == interrupted) result.signal = pack_pending_signal();
    return result;
}

}  // namespace

pack_result pack_boot_image(const pack_request& rq) {
    pack_result result;
    std::vector<uint8_t> kernel;
    if (!read_regular_file(rq.kernel_path, kernel, result.error)) return result;
    if (std::string e = pack_check_kernel(kernel.size(), rq.code_size); !e.empty()) {
        result.error = rq.kernel_path + ": " + e;
        return result;
    }
    pack_output output;
    if (!output.open(rq.output_path, rq.kernel_path, result.error)) return result;
    std::vector<uint8_t> frame;
    if (!pack_compress(kernel, rq.level, frame, result.error)) return finish(result);
    std::vector<uint8_t> blob =
        pack_blob(frame, static_cast<uint32_t>(kernel.size()), static_cast<uint32_t>(rq.code_size));

    char dir_template[] = "/tmp/tavro-pack.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        result.error = std::string("cannot make a work folder: ") + std::strerror(errno);
        return result;
    }
    const work_folder work{dir_template};
    const std::string blob_path = work.path + "/payload.bin";
    const std::string payload_obj = work.path + "/payload.o";
    const std::string elf_path = work.path + "/bootimage.elf";
    const std::string image_path = work.path + "/bootimage.efi";

    bool ok = write_file(blob_path, blob, result.error) && go_on(result.error) &&
              run_helper({rq.objcopy, "-I", "binary", "-O", "elf64-littleaarch64", "-B", "aarch64",
                          "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
                          blob_path, payload_obj},
                         result.error) &&
              run_helper({rq.linker, "-pie", "--no-dynamic-linker", "-z", "norelro", "-z",
                          "noexecstack", "--build-id=none", "-T", rq.linker_script, "-o", elf_path,
                          rq.stub_object, payload_obj},
                         result.error);
    std::vector<uint8_t> elf, image;
    if (ok) ok = read_regular_file(elf_path, elf, result.error);
    if (ok) {
        result.error = check_dynamic_relocations(elf);
        ok = result.error.empty();
    }
    ok = ok && run_helper({rq.objcopy, "-O", "binary", elf_path, image_path}, result.error) &&
         read_regular_file(image_path, image, result.error) && go_on(result.error) &&
         output.commit(image, result.error);
    result.ok = ok;
    return finish(result);
}
