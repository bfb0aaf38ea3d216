# tavro_add_module: builds one loadable module file from its sources.
#
#   tavro_add_module(NAME <module name>
#       SOURCES <file>...
#       [INIT] [EXIT]                       the sources use module_init / module_exit
#       [EXPORTS <symbol>[:<flag byte>]...] in declaration order
#       [PARAMS <name>:<octal perm>...]     int parameters (variables extern "C")
#       [MODINFO <key>=<value>...]          declared .modinfo keys, in order
#       [OF_COMPATIBLES <compatible>...]    published match table, in table order
#       [DEPENDS <module>]                  module whose exports this one binds
#       [OUTPUT_DIR <dir>])                 default: ${TAVRO_OUT}/modules
#
# Produces <OUTPUT_DIR>/<NAME>.ko and the target module_<NAME>; the module
# checker runs on every file made.
set(TAVRO_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR}/module)

# The file layout gives .text and .rodata an alignment of 8, so nothing in them
# may ask for more whatever the compiler's defaults are: functions, loops and
# branch targets are aligned explicitly, and the vectorisers, which raise the
# alignment of the tables they read (and gain nothing in general-register-only
# code), are off.
set(TAVRO_MODULE_LAYOUT_FLAGS
    -falign-functions=8 -falign-loops=8 -falign-jumps=4 -falign-labels=4
    -fno-tree-loop-vectorize -fno-tree-slp-vectorize)
set(TAVRO_MODULE_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
    -fno-builtin -O2 -g -std=gnu++20 ${TAVRO_WARNINGS}
    -fpatchable-function-entry=4,2 -mbranch-protection=pac-ret -march=armv8-a
    -fno-optimize-sibling-calls -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables
    -mno-outline-atomics -mgeneral-regs-only -fno-reorder-blocks-and-partition
    -fno-merge-constants -fno-common -fno-jump-tables ${TAVRO_MODULE_LAYOUT_FLAGS}
    -fstack-protector-strong -mstack-protector-guard=sysreg
    -mstack-protector-guard-reg=sp_el0 -mstack-protector-guard-offset=1400)

function(tavro_add_module)
    cmake_parse_arguments(M "INIT;EXIT" "NAME;DEPENDS;OUTPUT_DIR"
                          "SOURCES;EXPORTS;PARAMS;MODINFO;OF_COMPATIBLES" ${ARGN})
    if(NOT M_NAME OR NOT M_SOURCES)
        message(FATAL_ERROR "tavro_add_module needs NAME and SOURCES")
    endif()
    if(NOT M_NAME MATCHES "^[a-z0-9_]+$")
        message(FATAL_ERROR "module name ${M_NAME}: only a-z, 0-9 and _")
    endif()
    if(NOT M_OUTPUT_DIR)
        set(M_OUTPUT_DIR ${TAVRO_OUT}/modules)
    endif()
    set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}.gen)
    set(mod_s ${gen_dir}/${M_NAME}.mod.S)
    set(args --name ${M_NAME} --release ${TAVRO_HOST_RELEASE} --output ${mod_s})
    if(M_INIT)
        list(APPEND args --init)
    endif()
    if(M_EXIT)
        list(APPEND args --exit)
    endif()
    foreach(kind IN ITEMS EXPORTS:export PARAMS:param MODINFO:modinfo OF_COMPATIBLES:of-compatible)
        string(REPLACE ":" ";" pair ${kind})
        list(GET pair 0 var)
        list(GET pair 1 opt)
        foreach(item IN LISTS M_${var})
            list(APPEND args --${opt} "${item}")
        endforeach()
    endforeach()
    if(M_DEPENDS)
        list(APPEND args --depends ${M_DEPENDS})
    endif()
    file(MAKE_DIRECTORY ${gen_dir} ${M_OUTPUT_DIR})
    add_custom_command(OUTPUT ${mod_s}
        COMMAND ${Python3_EXECUTABLE} ${TAVRO_MODULE_DIR}/modgen.py ${args}
        DEPENDS ${TAVRO_MODULE_DIR}/modgen.py
        COMMENT "Generating module records of ${M_NAME}" VERBATIM)

    set(objs module_${M_NAME}_objects)
    # The generated part links first: its empty sections fix alignments and links.
    add_library(${objs} OBJECT ${mod_s} ${M_SOURCES})
    target_compile_options(${objs} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TAVRO_MODULE_FLAGS}>)
    target_compile_definitions(${objs} PRIVATE TAVRO_MODNAME="${M_NAME}" TAVRO_MODSYM=${M_NAME})

    set(ko ${M_OUTPUT_DIR}/${M_NAME}.ko)
    set(tmp ${gen_dir}/${M_NAME}.r.o)
    set(check_cmd)
    if(TAVRO_MODCHECK)
        string(JOIN "," declared_exports ${M_EXPORTS})
        set(check_cmd COMMAND ${TAVRO_MODCHECK} --host-exports ${TAVRO_HOST_EXPORTS_FILE}
                      --btf-base ${TAVRO_HOST_BTF} --exports=${declared_exports})
        # The module it depends on provides the imports the host does not; its
        # target may be defined later, hence the generator expressions.
        set(dep_ko)
        if(M_DEPENDS)
            set(dep_ko "$<$<TARGET_EXISTS:module_${M_DEPENDS}>:$<TARGET_PROPERTY:module_${M_DEPENDS},TAVRO_KO>>")
            list(APPEND check_cmd "$<$<TARGET_EXISTS:module_${M_DEPENDS}>:--module>" ${dep_ko})
        endif()
        list(APPEND check_cmd ${ko})
    endif()
    add_custom_command(OUTPUT ${ko}
        COMMAND ${CMAKE_LINKER} ${TAVRO_LD_WARNINGS} -r -T ${TAVRO_MODULE_DIR}/module.ld --build-id=sha1
                -o ${tmp} $<TARGET_OBJECTS:${objs}>
        COMMAND ${TAVRO_MODULE_DIR}/finish_module.sh ${tmp} ${TAVRO_HOST_BTF} ${ko}
        ${check_cmd}
        DEPENDS ${objs} $<TARGET_OBJECTS:${objs}> ${TAVRO_MODULE_DIR}/module.ld
                ${TAVRO_MODULE_DIR}/finish_module.sh ${TAVRO_MODULE_DIR}/dwarf_for_btf.py
                ${TAVRO_MODCHECK} ${TAVRO_HOST_BTF}
                ${TAVRO_HOST_EXPORTS_FILE} ${dep_ko}
        COMMAND_EXPAND_LISTS
        COMMENT "Linking module ${M_NAME}.ko" VERBATIM)
    add_custom_target(module_${M_NAME} ALL DEPENDS ${ko})
    set_target_properties(module_${M_NAME} PROPERTIES TAVRO_KO ${ko})
    set_property(GLOBAL APPEND PROPERTY TAVRO_MODULES ${ko})
endfunction()
