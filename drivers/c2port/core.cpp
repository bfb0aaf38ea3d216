// The C2 port bus core: drives the two-wire C2 programming link (clock C2CK,
// data C2D) of a client's port through the client's line callbacks, and
// offers each port as a "c2port" class device whose attributes reset the
// target, connect its lines, read its identifiers and erase, read and write
// its flash. Attribute operations run in process context under the port's
// mutex; every wait is a busy-wait.
#include "include/tavro/c2port.h"
#include "include/tavro/device_class.h"
#include "include/tavro/host.h"
#include "include/tavro/kernel_lib.h"
#include "include/tavro/module.h"

namespace {
// Target registers and flash programming commands.
constexpr uint8_t C2PORT_DEVICEID = 0x00;
// Each identifier register is read by first selecting it through the address register and then
// doing a one-byte data read; c2port_show_id does this for both of them.
constexpr uint8_t C2PORT_REVID = 0x01;
constexpr uint8_t C2PORT_FPCTL = 0x02;
// All flash traffic goes through this one register: commands, block parameters, status bytes and
// the flash contents themselves.
constexpr uint8_t C2PORT_FPDAT = 0xb4;
constexpr uint8_t C2PORT_DEVICE_ERASE = 0x03;
constexpr uint8_t C2PORT_BLOCK_READ = 0x06;
constexpr uint8_t C2PORT_BLOCK_WRITE = 0x07;
// A status byte with another value makes the command helpers return -EBUSY, while a target that
// stops answering gives -EIO.
constexpr uint8_t C2PORT_COMMAND_OK = 0x0d;

// Address-register status bits.
constexpr uint8_t C2PORT_INBUSY = 0x02;
// Both bits are seen by reading the address register, which returns status here and not the
// address last written. INBUSY set means that the target has not yet taken the last byte; OUTREADY
// set means that it has a byte waiting to be read.
constexpr uint8_t C2PORT_OUTREADY = 0x01;

constexpr int C2PORT_NAME_LEN = 32;
constexpr size_t C2PORT_MAX_TRANSFER = 128;  // bytes per "flash_data" call
}  // namespace

extern "C" {

// Set once by c2port_init, so ports can be registered only after that has succeeded.
static device_class* c2port_class asm("c2port_class");
static idr c2port_idr asm("c2port_idr");
// Guards changes to c2port_idr. Code holding it must not sleep, which shapes how an id is
// allocated in c2port_device_register.
static spinlock_t c2port_idr_lock asm("c2port_idr_lock");

// ---- Bit-level protocol (the caller holds the port's mutex) ----

static void c2port_strobe_ck(c2port_device* dev) asm("c2port_strobe_ck");
// The asm labels fix the symbol names. They need declarations of their own, since GCC does not
// accept a label on a function definition.
static void c2port_write_ar(c2port_device* dev, uint8_t addr) asm("c2port_write_ar");
static int c2port_read_ar(c2port_device* dev, uint8_t* addr) asm("c2port_read_ar");
static int c2port_write_dr(c2port_device* dev, uint8_t data) asm("c2port_write_dr");
static int c2port_read_dr(c2port_device* dev, uint8_t* data) asm("c2port_read_dr");
static int c2port_poll_in_busy(c2port_device* dev) asm("c2port_poll_in_busy");
static int c2port_poll_out_ready(c2port_device* dev) asm("c2port_poll_out_ready");

// One clock pulse; the low phase runs with IRQ and FIQ masked so that it
// cannot stretch into a reset.
static void c2port_strobe_ck(c2port_device* dev) {
    const c2port_ops* ops = dev->ops;
    local_irq_fiq_mask();
    ops->c2ck_set(dev, 0);
    // 1 us low stays far below the 20 us at which a low clock counts as a reset, but only while no
    // interrupt can run in between.
    udelay(1);
    ops->c2ck_set(dev, 1);
    local_irq_fiq_unmask();
    udelay(1);
}

// Selects the register that later data-register transfers act on. The frame has no wait field, so
// the target cannot report a failure and there is nothing to return.
static void c2port_write_ar(c2port_device* dev, uint8_t addr) {
    const c2port_ops* ops = dev->ops;
    c2port_strobe_ck(dev);  // start field
    ops->c2d_dir(dev, 0);
    ops->c2d_set(dev, 1);  // instruction 1, 1
    c2port_strobe_ck(dev);
    ops->c2d_set(dev, 1);
    c2port_strobe_ck(dev);
    for (int i = 0; i < 8; ++i) {
        // Bits go out lowest first, each set up before its clock pulse. For 0xb4 (binary 10110100)
        // the line carries 0, 0, 1, 0, 1, 1, 0, 1.
        ops->c2d_set(dev, addr & 0x01);
        c2port_strobe_ck(dev);
        addr >>= 1;
    }
    // The host stops driving C2D before the last clock, leaving the line to the target.
    ops->c2d_dir(dev, 1);
    c2port_strobe_ck(dev);  // stop field
}

// Reads the status bits tested by the two poll functions. Without a wait field it cannot detect a
// silent target, so it returns 0 in each case; the int result only matches the other transfers.
static int c2port_read_ar(c2port_device* dev, uint8_t* addr) {
    const c2port_ops* ops = dev->ops;
    c2port_strobe_ck(dev);  // start field
    ops->c2d_dir(dev, 0);
    ops->c2d_set(dev, 0);  // instruction 0, 1
    c2port_strobe_ck(dev);
    ops->c2d_set(dev, 1);
    c2port_strobe_ck(dev);
    ops->c2d_dir(dev, 1);
    *addr = 0;
    for (int i = 0; i < 8; ++i) {
        *addr >>= 1;
        // The bit is sampled after the pulse. It enters at bit 7 and the later shifts move it
        // down, so the first bit read ends as bit 0: a 1 followed by seven 0s gives 0x80, then
        // 0x40, and finally 0x01, which is C2PORT_OUTREADY.
        c2port_strobe_ck(dev);
        if (ops->c2d_get(dev)) *addr |= 0x80;
    }
    c2port_strobe_ck(dev);  // stop field
    return 0;
}

// The wait field: up to 20 clocks for the target to raise C2D.
static int c2port_wait_ack(c2port_device* dev) {
    // Each try needs its own clock pulse, because the target moves on only when clocked. -EIO
    // after the twentieth low sample is how a missing or stuck target shows up in data-register
    // transfers.
    for (int i = 0; i < 20; ++i) {
        c2port_strobe_ck(dev);
        if (dev->ops->c2d_get(dev)) return 0;
        udelay(1);
    }
    return -EIO;
}

// Writes one byte to the register last selected by c2port_write_ar. A return of 0 means that the
// target acknowledged the transfer, not that it has finished with the byte; c2port_poll_in_busy
// tells that.
static int c2port_write_dr(c2port_device* dev, uint8_t data) {
    const c2port_ops* ops = dev->ops;
    c2port_strobe_ck(dev);  // start field
    ops->c2d_dir(dev, 0);
    ops->c2d_set(dev, 1);  // instruction 1, 0
    c2port_strobe_ck(dev);
    ops->c2d_set(dev, 0);
    c2port_strobe_ck(dev);
    ops->c2d_set(dev, 0);  // length 0, 0: one byte
    c2port_strobe_ck(dev);
    ops->c2d_set(dev, 0);
    c2port_strobe_ck(dev);
    for (int i = 0; i < 8; ++i) {
        ops->c2d_set(dev, data & 0x01);
        c2port_strobe_ck(dev);
        data >>= 1;
    }
    // C2D must be turned to input before the wait field, since the target answers on the same
    // wire.
    ops->c2d_dir(dev, 1);
    if (int ret = c2port_wait_ack(dev)) return ret;
    c2port_strobe_ck(dev);  // stop field
    return 0;
}

// Reads one byte from the selected register. *data is written only after the acknowledge, so on
// -EIO the caller's variable is left as it was and must not be used.
static int c2port_read_dr(c2port_device* dev, uint8_t* data) {
    const c2port_ops* ops = dev->ops;
    c2port_strobe_ck(dev);  // start field
    ops->c2d_dir(dev, 0);
    for (int i = 0; i < 4; ++i) {  // instruction 0, 0 and length 0, 0
        ops->c2d_set(dev, 0);
        c2port_strobe_ck(dev);
    }
    ops->c2d_dir(dev, 1);
    // The data bits follow the acknowledge directly, so reading them without having seen it would
    // take them from the wrong clocks.
    if (int ret = c2port_wait_ack(dev)) return ret;
    *data = 0;
    for (int i = 0; i < 8; ++i) {
        *data >>= 1;
        c2port_strobe_ck(dev);
        if (ops->c2d_get(dev)) *data |= 0x80;
    }
    c2port_strobe_ck(dev);  // stop field
    return 0;
}

// Waits until the target has taken the last byte. One status read is 12 clocks of at least 2 us
// each, about 24 us, plus the 1 us pause, so 20 tries give up after roughly 500 us at the
// earliest.
static int c2port_poll_in_busy(c2port_device* dev) {
    for (int i = 0; i < 20; ++i) {
        uint8_t addr;
        if (int ret = c2port_read_ar(dev, &addr)) return ret;
        if (!(addr & C2PORT_INBUSY)) return 0;
        udelay(1);
    }
    return -EIO;
}

// Waits until the target has a byte to deliver or has finished its work. The limit is much higher
// than for the input side because flash operations are slow: 10000 tries of about 25 us are at
// least 250 ms, spent busy-waiting with the port's mutex held.
static int c2port_poll_out_ready(c2port_device* dev) {
    for (int i = 0; i < 10000; ++i) {
        uint8_t addr;
        if (int ret = c2port_read_ar(dev, &addr)) return ret;
        if (addr & C2PORT_OUTREADY) return 0;
        udelay(1);
    }
    return -EIO;
}

// Sends a flash command through the data register and reads its status.
static int c2port_start_command(c2port_device* dev, uint8_t command) {
    // The selection stays in force for the whole operation: the parameter, data and status
    // transfers that follow do not write the address register again. Another address write in
    // between would send them to the wrong register.
    c2port_write_ar(dev, C2PORT_FPDAT);
    (void)c2port_write_dr(dev, command);  // its acknowledge shows in the polls below
    // The order matters: first the command byte must be taken, and only then can a set OUTREADY
    // bit refer to the answer to it.
    if (int ret = c2port_poll_in_busy(dev)) return ret;
    if (int ret = c2port_poll_out_ready(dev)) return ret;
    uint8_t status;
    if (int ret = c2port_read_dr(dev, &status)) return ret;
    // The two errors differ: -EIO from the steps above means that the link timed out, -EBUSY that
    // the target answered but did not accept the command.
    return status == C2PORT_COMMAND_OK ? 0 : -EBUSY;
}

// Sends a block command's address (its low 16 bits) and length, then waits
// for the target to accept it.
static int c2port_block_setup(c2port_device* dev, uint8_t command, loff_t offset, size_t n) {
    if (int ret = c2port_start_command(dev, command)) return ret;
    // The address goes high byte first. Offset 0x1234 with n = 128 is sent as 0x12, 0x34, 0x80.
    // Callers pass n from 1 to 128, so the length fits its byte and is not 0.
    const uint8_t params[3] = {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                               static_cast<uint8_t>(n)};
    for (int i = 0; i < 3; ++i) {
        (void)c2port_write_dr(dev, params[i]);
        if (int ret = c2port_poll_in_busy(dev)) return ret;
    }
    // The target answers twice, once for the command byte and once for the parameters. This second
    // status must be read before the data phase, or it would be taken for the first data byte.
    if (int ret = c2port_poll_out_ready(dev)) return ret;
    uint8_t status;
    if (int ret = c2port_read_dr(dev, &status)) return ret;
    return status == C2PORT_COMMAND_OK ? 0 : -EBUSY;
}

// Widens a text length; the barrier keeps the widening before the
// return-address check, so the function ends with that check and its return.
static inline long text_length(int len) {
    long v = len;
    // The empty asm emits no instruction, but it claims to read and change v, so the compiler
    // cannot move or merge the widening past this point.
    asm volatile("" : "+r"(v) : : "memory");
    return v;
}

// The product as a signed 32-bit value; it wraps (without undefined
// behaviour) for geometries beyond 2 GiB.
static int c2port_geometry_size(uint16_t block_size, uint16_t blocks_num) {
    // Without the casts both factors would be promoted to int, and 65535 * 65535 would overflow
    // it, which is undefined. As unsigned it is 4294836225, which becomes -131071. Each product
    // from 2 GiB up turns negative, so the flash helpers then see every offset as past the end:
    // reads return 0 and writes -EINVAL.
    return static_cast<int>(static_cast<uint32_t>(block_size) * static_cast<uint32_t>(blocks_num));
}

// The size is computed from the client's ops on each call and not stored, so the limits used by
// reads, writes and the attributes agree.
static int c2port_flash_size(const c2port_device* c2dev) {
    return c2port_geometry_size(c2dev->ops->block_size, c2dev->ops->blocks_num);
}

// ---- Show operations ----

static long c2port_show_name(device* dev, device_attribute* attr, char* buf) asm("c2port_show_name");
static long c2port_show_flash_blocks_num(device* dev, device_attribute* attr, char* buf)
    asm("c2port_show_flash_blocks_num");
static long c2port_show_flash_block_size(device* dev, device_attribute* attr, char* buf)
    asm("c2port_show_flash_block_size");
static long c2port_show_flash_size(device* dev, device_attribute* attr, char* buf) asm("c2port_show_flash_size");
static long access_show(device* dev, device_attribute* attr, char* buf) asm("access_show");
static long access_store(device* dev, device_attribute* attr, const char* buf, size_t count) asm("access_store");
static long c2port_store_reset(device* dev, device_attribute* attr, const char* buf, size_t count)
    asm("c2port_store_reset");
static long c2port_show_dev_id(device* dev, device_attribute* attr, char* buf) asm("c2port_show_dev_id");
static long c2port_show_rev_id(device* dev, device_attribute* attr, char* buf) asm("c2port_show_rev_id");
static long c2port_show_flash_access(device* dev, device_attribute* attr, char* buf)
    asm("c2port_show_flash_access");
static long c2port_store_flash_access(device* dev, device_attribute* attr, const char* buf, size_t count)
    asm("c2port_store_flash_access");
static long c2port_store_flash_erase(device* dev, device_attribute* attr, const char* buf, size_t count)
    asm("c2port_store_flash_erase");
static long c2port_read_flash_data(file* f, kobject* kobj, const bin_attribute* attr, char* buffer, loff_t offset,
                                   size_t count) asm("c2port_read_flash_data");
static long c2port_write_flash_data(file* f, kobject* kobj, const bin_attribute* attr, char* buffer,
                                    loff_t offset, size_t count) asm("c2port_write_flash_data");
static size_t c2port_bin_attr_size(kobject* kobj, const bin_attribute* attr, int i) asm("c2port_bin_attr_size");

static long c2port_show_name(device* dev, device_attribute*, char* buf) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    // The result is the text's length without the terminating zero, as a show operation must
    // return it. The stored name has at most 31 characters, so it cannot fill the buffer.
    return text_length(sprintf(buf, "%s\n", c2dev->name));
}

static long c2port_show_flash_blocks_num(device* dev, device_attribute*, char* buf) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    return text_length(sprintf(buf, "%d\n", c2dev->ops->blocks_num));
}

static long c2port_show_flash_block_size(device* dev, device_attribute*, char* buf) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    return text_length(sprintf(buf, "%d\n", c2dev->ops->block_size));
}

static long c2port_show_flash_size(device* dev, device_attribute*, char* buf) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    return text_length(sprintf(buf, "%d\n", c2port_flash_size(c2dev)));
}

static long access_show(device* dev, device_attribute*, char* buf) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    return text_length(sprintf(buf, "%d\n", c2dev->access));
}

// Connects or disconnects the port's lines. Any number other than 0 counts as 1, so "5" and "-3"
// both connect; text that does not start with a number is refused before anything changes.
static long access_store(device* dev, device_attribute*, const char* buf, size_t count) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    const c2port_ops* ops = c2dev->ops;
    int status;
    if (sscanf(buf, "%d", &status) != 1) return -EINVAL;

    mutex_lock(&c2dev->mutex);
    c2dev->access = status ? 1 : 0;
    if (c2dev->access) {
        // The clock idles high; the data line is released to the target.
        ops->c2ck_set(c2dev, 1);
        // The clock level is set before the lines are connected, because a clock left low for more
        // than 20 us would reset the target.
        ops->access(c2dev, 1);
        ops->c2d_dir(c2dev, 1);
    } else {
        ops->access(c2dev, 0);
    }
    mutex_unlock(&c2dev->mutex);
    // Returning the full count marks the whole text as used; a smaller value would make the writer
    // send the rest again.
    return static_cast<long>(count);
}

// Any write triggers the reset; its text is ignored.
static long c2port_store_reset(device* dev, device_attribute*, const char*, size_t count) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    const c2port_ops* ops = c2dev->ops;
    if (!c2dev->access) return -EBUSY;

    mutex_lock(&c2dev->mutex);
    // A clock held low for more than 20 us resets the target.
    local_irq_fiq_mask();
    ops->c2ck_set(c2dev, 0);
    // 25 us leaves a margin over the 20 us limit.
    udelay(25);
    ops->c2ck_set(c2dev, 1);
    local_irq_fiq_unmask();
    udelay(1);
    c2dev->flash_access = 0;  // the reset left programming disabled
    mutex_unlock(&c2dev->mutex);
    return static_cast<long>(count);
}

// Shared by the two identifier attributes. The byte is printed in decimal: a register holding 0x0d
// yields "13\n" and a return value of 3.
static long c2port_show_id(device* dev, char* buf, uint8_t reg) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    if (!c2dev->access) return -EBUSY;

    // Held over both transfers, since another attribute operation could otherwise select a
    // different register between the address write and the data read.
    mutex_lock(&c2dev->mutex);
    c2port_write_ar(c2dev, reg);
    uint8_t data;
    int ret = c2port_read_dr(c2dev, &data);
    if (ret < 0) {
        mutex_unlock(&c2dev->mutex);
        _dev_err(dev, "cannot read from %s\n", c2dev->name);
        return ret;
    }
    long len = sprintf(buf, "%d\n", data);
    mutex_unlock(&c2dev->mutex);
    return len;
}

static long c2port_show_dev_id(device* dev, device_attribute*, char* buf) {
    return c2port_show_id(dev, buf, C2PORT_DEVICEID);
}

static long c2port_show_rev_id(device* dev, device_attribute*, char* buf) {
    return c2port_show_id(dev, buf, C2PORT_REVID);
}

static long c2port_show_flash_access(device* dev, device_attribute*, char* buf) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    return text_length(sprintf(buf, "%d\n", c2dev->flash_access));
}

// Enables programming: 0x02 then 0x01 into the programming control register,
// then 25 ms for the target to settle.
static int c2port_enable_flash_access(c2port_device* c2dev) {
    // Selected once for both writes below; a data write does not change the selected register.
    c2port_write_ar(c2dev, C2PORT_FPCTL);
    if (int ret = c2port_write_dr(c2dev, 0x02)) return ret;
    if (int ret = c2port_write_dr(c2dev, 0x01)) return ret;
    // udelay is meant for short waits, so the 25 ms are made of 1000 us pieces.
    for (int i = 0; i < 25; ++i) udelay(1000);
    return 0;
}

// Writing a nonzero number runs the enable sequence on the target. Writing 0 only clears the
// driver's flag, which makes the flash operations refuse with -EBUSY; nothing is sent to the
// target.
static long c2port_store_flash_access(device* dev, device_attribute*, const char* buf, size_t count) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    int status;
    if (sscanf(buf, "%d", &status) != 1) return -EINVAL;

    mutex_lock(&c2dev->mutex);
    int ret = 0;
    // Programming cannot be enabled while the lines are disconnected. This -EBUSY also passes
    // through the error message below.
    if (!c2dev->access) {
        ret = -EBUSY;
    } else {
        c2dev->flash_access = status ? 1 : 0;
        if (c2dev->flash_access) ret = c2port_enable_flash_access(c2dev);
    }
    mutex_unlock(&c2dev->mutex);
    if (ret < 0) {
        _dev_err(c2dev->dev, "cannot enable %s flash programming\n", c2dev->name);
        return ret;
    }
    return static_cast<long>(count);
}

// Erases the whole device: the command must be accepted first, then the arming bytes follow one at
// a time, each taken by the target before the next is sent.
static int c2port_erase(c2port_device* c2dev) {
    if (int ret = c2port_start_command(c2dev, C2PORT_DEVICE_ERASE)) return ret;
    // The erase is armed by a fixed three-byte sequence.
    const uint8_t arm[3] = {0xde, 0xad, 0xa5};
    for (int i = 0; i < 3; ++i) {
        (void)c2port_write_dr(c2dev, arm[i]);
        if (int ret = c2port_poll_in_busy(c2dev)) return ret;
    }
    // Here OUTREADY marks the end of the erase, so the long limit of this poll is also the time
    // allowed for it.
    return c2port_poll_out_ready(c2dev);
}

// Any write starts the erase, whatever its text. The port must be connected and programming
// enabled first.
static long c2port_store_flash_erase(device* dev, device_attribute*, const char*, size_t count) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(dev));
    if (!c2dev->access || !c2dev->flash_access) return -EBUSY;

    mutex_lock(&c2dev->mutex);
    int ret = c2port_erase(c2dev);
    mutex_unlock(&c2dev->mutex);
    if (ret < 0) {
        _dev_err(c2dev->dev, "cannot erase %s flash\n", c2dev->name);
        return ret;
    }
    return static_cast<long>(count);
}

// Reads up to 128 bytes at `offset`; 0 at or after the end.
static long c2port_read_flash(c2port_device* c2dev, char* buffer, loff_t offset, size_t count) {
    const int size = c2port_flash_size(c2dev);
    if (offset >= size) return 0;
    size_t n = count < C2PORT_MAX_TRANSFER ? count : C2PORT_MAX_TRANSFER;
    // The request is cut twice, to the transfer limit and to the end of the flash. With 1024 bytes
    // of flash, offset 1000 and count 200, n is first 128 and then 24. The subtraction is positive
    // because offsets at or past the end have already returned.
    if (n > static_cast<size_t>(size - offset)) n = static_cast<size_t>(size - offset);
    // Only an empty request gets here with 0. It must not reach the target, which takes a length
    // byte of 0 as 256.
    if (n == 0) return 0;

    if (int ret = c2port_block_setup(c2dev, C2PORT_BLOCK_READ, offset, n)) return ret;
    for (size_t i = 0; i < n; ++i) {
        // The target offers the bytes one by one, so readiness is checked before each. An error
        // part way returns only the error code; bytes already stored in the buffer are not
        // reported.
        if (int ret = c2port_poll_out_ready(c2dev)) return ret;
        uint8_t byte;
        if (int ret = c2port_read_dr(c2dev, &byte)) return ret;
        buffer[i] = static_cast<char>(byte);
    }
    // May be less than asked for; a longer read continues with another call at the advanced
    // offset.
    return static_cast<long>(n);
}

static long c2port_read_flash_data(file*, kobject* kobj, const bin_attribute*, char* buffer, loff_t offset,
                                   size_t count) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(kobj_to_dev(kobj)));
    if (!c2dev->access || !c2dev->flash_access) return -EBUSY;
    // c2port_read_flash checks only the upper end. A negative offset would pass there and enlarge
    // the remaining size, so it has to be stopped here.
    if (offset < 0) return -EINVAL;

    mutex_lock(&c2dev->mutex);
    long ret = c2port_read_flash(c2dev, buffer, offset, count);
    mutex_unlock(&c2dev->mutex);
    if (ret < 0) _dev_err(c2dev->dev, "cannot read %s flash\n", c2dev->name);
    return ret;
}

// Writes up to 128 bytes at `offset`; an offset at or after the end is refused.
static long c2port_write_flash(c2port_device* c2dev, const char* buffer, loff_t offset, size_t count) {
    const int size = c2port_flash_size(c2dev);
    // Reading at the end gives 0 as end of file, but a write there is an error, since none of its
    // bytes could be stored.
    if (offset >= size) return -EINVAL;
    size_t n = count < C2PORT_MAX_TRANSFER ? count : C2PORT_MAX_TRANSFER;
    if (n > static_cast<size_t>(size - offset)) n = static_cast<size_t>(size - offset);
    // A length byte of 0 means 256 bytes to the target: send nothing for an empty write.
    if (n == 0) return 0;

    if (int ret = c2port_block_setup(c2dev, C2PORT_BLOCK_WRITE, offset, n)) return ret;
    for (size_t i = 0; i < n; ++i) {
        // Unlike the parameter bytes, a data byte without an acknowledge ends the transfer at
        // once. Bytes sent before the error may already have reached the flash.
        if (int ret = c2port_write_dr(c2dev, static_cast<uint8_t>(buffer[i]))) return ret;
        if (int ret = c2port_poll_in_busy(c2dev)) return ret;
    }
    // The count is reported only after the target signals that it has finished the block.
    if (int ret = c2port_poll_out_ready(c2dev)) return ret;
    return static_cast<long>(n);
}

static long c2port_write_flash_data(file*, kobject* kobj, const bin_attribute*, char* buffer, loff_t offset,
                                    size_t count) {
    auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(kobj_to_dev(kobj)));
    if (!c2dev->access || !c2dev->flash_access) return -EBUSY;

    mutex_lock(&c2dev->mutex);
    // The sign is tested here because c2port_write_flash compares the offset only with the flash's
    // end.
    long ret = offset < 0 ? -EINVAL : c2port_write_flash(c2dev, buffer, offset, count);
    mutex_unlock(&c2dev->mutex);
    if (ret < 0) _dev_err(c2dev->dev, "cannot write %s flash\n", c2dev->name);
    return ret;
}

// ---- Attribute tables ----

static device_attribute dev_attr_name asm("dev_attr_name") = {
    .attr = {.name = "name", .mode = 0444}, .show = c2port_show_name, .store = nullptr};
static device_attribute dev_attr_flash_blocks_num asm("dev_attr_flash_blocks_num") = {
    .attr = {.name = "flash_blocks_num", .mode = 0444}, .show = c2port_show_flash_blocks_num, .store = nullptr};
static device_attribute dev_attr_flash_block_size asm("dev_attr_flash_block_size") = {
    .attr = {.name = "flash_block_size", .mode = 0444}, .show = c2port_show_flash_block_size, .store = nullptr};
static device_attribute dev_attr_flash_size asm("dev_attr_flash_size") = {
    .attr = {.name = "flash_size", .mode = 0444}, .show = c2port_show_flash_size, .store = nullptr};
static device_attribute dev_attr_access asm("dev_attr_access") = {
    .attr = {.name = "access", .mode = 0644}, .show = access_show, .store = access_store};
// Mode 0200 and no show operation: the file is a trigger that can be written but not read.
static device_attribute dev_attr_reset asm("dev_attr_reset") = {
    .attr = {.name = "reset", .mode = 0200}, .show = nullptr, .store = c2port_store_reset};
static device_attribute dev_attr_dev_id asm("dev_attr_dev_id") = {
    .attr = {.name = "dev_id", .mode = 0444}, .show = c2port_show_dev_id, .store = nullptr};
static device_attribute dev_attr_rev_id asm("dev_attr_rev_id") = {
    .attr = {.name = "rev_id", .mode = 0444}, .show = c2port_show_rev_id, .store = nullptr};
static device_attribute dev_attr_flash_access asm("dev_attr_flash_access") = {
    .attr = {.name = "flash_access", .mode = 0644}, .show = c2port_show_flash_access,
    .store = c2port_store_flash_access};
static device_attribute dev_attr_flash_erase asm("dev_attr_flash_erase") = {
    .attr = {.name = "flash_erase", .mode = 0200}, .show = nullptr, .store = c2port_store_flash_erase};

static attribute* c2port_attrs[] asm("c2port_attrs") = {
    &dev_attr_name.attr,
    &dev_attr_flash_blocks_num.attr,
    &dev_attr_flash_block_size.attr,
    &dev_attr_flash_size.attr,
    &dev_attr_access.attr,
    &dev_attr_reset.attr,
    &dev_attr_dev_id.attr,
    &dev_attr_rev_id.attr,
    &dev_attr_flash_access.attr,
    &dev_attr_flash_erase.attr,
    nullptr,
};
// Ten attributes and the closing nullptr, which ends the walk over the array and must stay last.
static_assert(sizeof(c2port_attrs) / sizeof(c2port_attrs[0]) == 11);

// The size is 0 here because this one constant object serves all ports, whose flash sizes can
// differ; c2port_bin_attr_size supplies the real value per device.
static const bin_attribute bin_attr_flash_data asm("bin_attr_flash_data") = {
    .attr = {.name = "flash_data", .mode = 0644},
    .size = 0,
    .priv = nullptr,
    .f_mapping = nullptr,
    .read = c2port_read_flash_data,
    .write = c2port_write_flash_data,
    .llseek = nullptr,
    .mmap = nullptr,
};

static const bin_attribute* const c2port_bin_attrs[] asm("c2port_bin_attrs") = {
    &bin_attr_flash_data,
    nullptr,
};
static_assert(sizeof(c2port_bin_attrs) / sizeof(c2port_bin_attrs[0]) == 2);

// Without a name the files appear directly in the device's own directory and not in a
// subdirectory.
static const attribute_group c2port_group asm("c2port_group") = {
    .name = nullptr,
    .is_visible = nullptr,
    .is_bin_visible = nullptr,
    .bin_size = c2port_bin_attr_size,
    .attrs = c2port_attrs,
    .bin_attrs = c2port_bin_attrs,
};

static const attribute_group* const c2port_groups[] asm("c2port_groups") = {
    &c2port_group,
    nullptr,
};

// Gives "flash_data" the size of the port's flash. The attribute is recognised by its address, so
// it must be the same object that c2port_bin_attrs lists.
static size_t c2port_bin_attr_size(kobject* kobj, const bin_attribute* attr, int) {
    if (attr == &bin_attr_flash_data) {
        auto* c2dev = static_cast<c2port_device*>(dev_get_drvdata(kobj_to_dev(kobj)));
        return static_cast<size_t>(static_cast<long>(c2port_flash_size(c2dev)));
    }
    return attr->size;
}

// ---- Registration ----

c2port_device* c2port_device_register(char* name, c2port_ops* ops, void*) {
    // All five callbacks are called later without a null test, so a port lacking one is refused
    // here. Errors come back as an ERR_PTR value, never as nullptr; callers must test with IS_ERR.
    if (!ops || !ops->access || !ops->c2d_dir || !ops->c2ck_set || !ops->c2d_get || !ops->c2d_set)
        return static_cast<c2port_device*>(ERR_PTR(-EINVAL));

    static_assert(sizeof(c2port_device) <= (size_t{1} << KMALLOC_SHIFT_HIGH));
    auto* c2dev = static_cast<c2port_device*>(kmalloc_small(sizeof(c2port_device), GFP_KERNEL_ZERO));
    if (!c2dev) return static_cast<c2port_device*>(ERR_PTR(-ENOMEM));

    // Memory for the id tree is set aside while sleeping is still allowed. Under the spinlock the
    // allocation may not sleep, hence the GFP_NOWAIT kind there; the range 0, 0 means ids from 0
    // up without a set limit.
    idr_preload(GFP_KERNEL);
    _raw_spin_lock_irq(&c2port_idr_lock);
    int id = idr_alloc(&c2port_idr, c2dev, 0, 0, GFP_NOWAIT_NOWARN);
    _raw_spin_unlock_irq(&c2port_idr_lock);
    idr_preload_end();
    if (id < 0) {
        kfree(c2dev);
        return static_cast<c2port_device*>(ERR_PTR(id));
    }

    c2dev->id = id;
    c2dev->ops = ops;
    (void)sized_strscpy(c2dev->name, name, C2PORT_NAME_LEN);  // a longer name is cut
    // The mutex and both flags must be ready before device_create, as the attribute files can be
    // used as soon as the device exists.
    mutex_init_generic(&c2dev->mutex);
    c2dev->access = 0;
    c2dev->flash_access = 0;

    // The id makes the device name unique: the first port becomes "c2port0". Passing c2dev as
    // driver data lets the attribute operations find their port.
    device* dev = device_create(c2port_class, nullptr, 0, c2dev, "c2port%d", id);
    // Undoes the steps in reverse: the id is given back before the memory it refers to is freed.
    if (IS_ERR(dev)) {
        _raw_spin_lock_irq(&c2port_idr_lock);
        (void)idr_remove(&c2port_idr, static_cast<unsigned long>(id));
        _raw_spin_unlock_irq(&c2port_idr_lock);
        kfree(c2dev);
        return static_cast<c2port_device*>(ERR_PTR(PTR_ERR(dev)));
    }
    c2dev->dev = dev;
    dev_set_drvdata(dev, c2dev);

    ops->access(c2dev, 0);  // the port starts disconnected

    const int size = c2port_geometry_size(ops->block_size, ops->blocks_num);
    _dev_info(dev, "C2 port %s added\n", name);
    _dev_info(dev, "%s flash has %d blocks x %d bytes (%d bytes total)\n", name, ops->blocks_num,
              ops->block_size, size);
    return c2dev;
}

// nullptr is accepted and ignored, but an error pointer from a failed registration is not filtered
// and must not be passed.
void c2port_device_unregister(c2port_device* c2dev) {
    if (!c2dev) return;
    _dev_info(c2dev->dev, "C2 port %s removed\n", c2dev->name);

    _raw_spin_lock_irq(&c2port_idr_lock);
    (void)idr_remove(&c2port_idr, static_cast<unsigned long>(c2dev->id));
    _raw_spin_unlock_irq(&c2port_idr_lock);

    // The device goes first, because its attribute operations use c2dev; removing the files waits
    // for running operations, after which the memory can be freed.
    device_unregister(c2dev->dev);
    kfree(c2dev);
}

// ---- Module entry points (last in the file) ----

static int __init c2port_init(void) asm("c2port_init");
static void __exit c2port_exit(void) asm("c2port_exit");

static int __init c2port_init(void) {
    _printk(KERN_INFO "Silicon Labs C2 port support v. 0.51.0 - (C) 2026 Ilse Varnholt\n");
    device_class* cls = class_create("c2port");
    if (IS_ERR(cls)) {
        _printk(KERN_ERR "c2port: failed to allocate class\n");
        return static_cast<int>(PTR_ERR(cls));
    }
    // Set before the class is used for any port, so that each device is created together with its
    // attribute files.
    cls->dev_groups = c2port_groups;
    c2port_class = cls;
    return 0;
}

// Runs only after a successful c2port_init, so the class pointer is valid. All ports must have
// been unregistered by then.
static void __exit c2port_exit(void) { class_destroy(c2port_class); }

}  // extern "C"

module_init(c2port_init);
module_exit(c2port_exit);
