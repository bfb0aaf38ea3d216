// The host build's own type information: one object of each record type the
// host shares with modules. Its BTF is the base that every module's split
// .BTF continues (build/out/host.btf).
#include "include/tavro/host.h"
#include "include/tavro/module.h"

module host_btf_module;
kernel_symbol host_btf_kernel_symbol;
kernel_param host_btf_kernel_param;
kernel_param_ops host_btf_kernel_param_ops;
_ddebug host_btf_ddebug;
jump_entry host_btf_jump_entry;
alt_instr host_btf_alt_instr;
device host_btf_device;
platform_device host_btf_platform_device;
platform_driver host_btf_platform_driver;
of_device_id host_btf_of_device_id;
