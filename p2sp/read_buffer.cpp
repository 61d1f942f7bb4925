/*
 * Joins one data_io_transfer to the readers outside. Calls to read, request or open go down to the
 * transfer, while its notices come back through the on_ callbacks and are fired at the advised
 * sinks, one OnRange per range. The valid ranges are a copy of the service's set, fetched again
 * after each write or withdrawal before the sinks are told.
 */
#include "p2sp/read_buffer.h"

#include "common/com_utility/setter.h"
#include "p2sp/priority_ranges.h"

namespace p2sp {

read_buffer::read_buffer()
    : CUnknownMultiThread("read_buffer"),
      transfer_(new data_io_transfer(nullptr, this, nullptr)) {}

read_buffer::~read_buffer() {
  // The file is closed first, then the listener is cleared before the reference is dropped, so a
  // transfer still held elsewhere cannot call into a destroyed object.
  close();
  transfer_->read_listener = nullptr;
  transfer_->Release();
}

void read_buffer::set_valid_ranges(const range_queue& valid) {
  mutex_scoped_lock g(object_lock());
  valid_ = valid;
}

// Returns a copy made under the lock, so callers can walk it while another thread replaces the
// set.
range_queue read_buffer::valid_ranges() {
  mutex_scoped_lock g(object_lock());
  return valid_;
}

void read_buffer::set_path(const std::u16string& path) {
  mutex_scoped_lock g(object_lock());
  path_ = path;
}

std::u16string read_buffer::path() {
  mutex_scoped_lock g(object_lock());
  return path_;
}

void read_buffer::open(const range_queue& valid) {
  // A handle of -1 means no file yet; the size used is the one already stored in the transfer.
  if (transfer_->handle == -1) {
    transfer_->open_at_path(transfer_->size, path(), valid);
    return;
  }
  transfer_->flush();
  transfer_->bind_path(path(), valid);
}

void read_buffer::detach() {
  // The read listener stays set, so ready, failed and file events still arrive here.
  transfer_->write_listener = nullptr;
  transfer_->second_read_listener = nullptr;
}

uint32_t read_buffer::read(uint64_t position,
                           void* buffer,
                           uint32_t length,
                           uint32_t flag) {
  return transfer_->read(buffer, byte_range(position, length), false, flag);
}

void read_buffer::close() {
  transfer_->close_handle();
  transfer_->size = 0;
}

void read_buffer::refresh_valid() {
  range_queue now;
  transfer_->get_valid_ranges(now);
  // The service hands its set as it holds it: sorted and merged.
  set_valid_ranges(range_queue(now.ranges()));
}

void read_buffer::raise_changed(const range_queue& changed) {
  // The lock is released again before the sinks run, so a sink may call GetRanges from its
  // callback.
  const range_queue valid = valid_ranges();
  const range_array v = range_queue_to_array(valid);
  const range_array c = range_queue_to_array(changed);
  Fire(&IDataInputEvents::OnRangesChanged, v.count, v.ranges, c.count,
       c.ranges);
}

void read_buffer::ranges_written(const range_queue& written) {
  refresh_valid();
  raise_changed(written);
}

void read_buffer::withdraw_ranges(const range_queue& ranges) {
  // The order matters: the service drops the ranges, the copy is refreshed, and only then do sinks
  // hear of it, so a sink asking for the ranges gets the reduced set.
  transfer_->withdraw(ranges);
  refresh_valid();
  for (const byte_range& r : ranges.ranges())
    Fire(&IDataInputEvents::OnRange, int32_t{-1}, r.position, r.length);
  raise_changed(range_queue(byte_range(0, byte_range::open_length)));
}

void read_buffer::on_ranges_ready(const range_queue& ranges) {
  for (const byte_range& r : ranges.ranges())
    Fire(&IDataInputEvents::OnRange, int32_t{0}, r.position, r.length);
}

void read_buffer::on_ranges_failed(const range_queue& ranges, int32_t code) {
  for (const byte_range& r : ranges.ranges())
    Fire(&IDataInputEvents::OnRange, code, r.position, r.length);
}

void read_buffer::on_file_event(int32_t code) {
  // A file event concerns the whole file: code 112 with a size of 300 becomes OnRange(112, 0,
  // 300).
  Fire(&IDataInputEvents::OnRange, code, uint64_t{0}, transfer_->size);
}

HRESULT read_buffer::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // Both ids get the IDataInput pointer, so the object has one identity despite its several bases.
  if (riid != IDataInput::iid && riid != IUnknown::iid)
    return E_NOINTERFACE;
  *object = static_cast<IDataInput*>(this);
  AddRef();
  return S_OK;
}

HRESULT read_buffer::Advise(IDataInputEvents* sink) {
  return CEventsRaiser<IDataInputEvents>::Advise(sink);
}

HRESULT read_buffer::Unadvise(IDataInputEvents* sink) {
  return CEventsRaiser<IDataInputEvents>::Unadvise(sink);
}

HRESULT read_buffer::GetKind(uint32_t* kind) {
  if (!kind)
    return E_POINTER;
  *kind = 1;
  return S_OK;
}

HRESULT read_buffer::GetRanges(IRangesSetter* setter) {
  if (!setter)
    return E_POINTER;
  const range_queue valid = valid_ranges();
  const range_array a = range_queue_to_array(valid);
  setter->Set(a.count, a.ranges);
  return S_OK;
}

HRESULT read_buffer::GetFileSize(uint64_t* size) {
  if (!size)
    return E_POINTER;
  *size = transfer_->size;
  return S_OK;
}

HRESULT read_buffer::Read(uint64_t position,
                          void* buffer,
                          uint32_t length,
                          uint32_t flag,
                          uint32_t* count) {
  // Checked before the read, so a null count copies nothing; a read of 0 bytes still returns S_OK.
  if (!count)
    return E_POINTER;
  *count = read(position, buffer, length, flag);
  return S_OK;
}

HRESULT read_buffer::Request(uint64_t position, uint64_t length) {
  transfer_->request(byte_range(position, length));
  return S_OK;
}

HRESULT read_buffer::GetPath(IWStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  const std::u16string p = path();
  // The length is in UTF-16 units, not bytes.
  setter->Set(static_cast<uint32_t>(p.size()), p.empty() ? u"" : p.data());
  return S_OK;
}

}  // namespace p2sp
