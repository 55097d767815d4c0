// The installed libtirpc as an independent XDR peer.  Only this header's
// plain types cross into the tests: libtirpc's own header stays inside
// tirpc_peer.cpp, so its names never meet ours in one translation unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tirpc_peer {

using bytes = std::vector<uint8_t>;

bytes enc_int(int v);
bytes enc_u_int(unsigned v);
bytes enc_long(long v);
bytes enc_u_long(unsigned long v);
bytes enc_int32(int32_t v);
bytes enc_u_int32(uint32_t v);
bytes enc_enum(int v);
bytes enc_short(short v);
bytes enc_int16(int16_t v);
bytes enc_u_short(unsigned short v);
bytes enc_u_int16(uint16_t v);
bytes enc_char(char v);
bytes enc_u_char(unsigned char v);
bytes enc_bool(int v);
bytes enc_int64(int64_t v);
bytes enc_u_int64(uint64_t v);
bytes enc_hyper(int64_t v);
bytes enc_u_hyper(uint64_t v);
bytes enc_longlong(int64_t v);
bytes enc_u_longlong(uint64_t v);
bytes enc_opaque(const bytes &v);
bytes enc_bytes(const bytes &v);
bytes enc_netobj(const bytes &v);
bytes enc_string(const std::string &v, unsigned max);
bytes enc_wrapstring(const std::string &v);
bytes enc_int_array(const std::vector<int> &v);
bytes enc_short_vector(const std::vector<short> &v);
bytes enc_int_pointer(const int *p);
// Union: arm 1 an int, arm 2 a string; unknown arms fail.
bytes enc_union(int disc, int ival, const std::string &sval);

// Record-marking peer over a connected stream socket.  Each record is
// {u_int index, wrapstring text}.
bool rec_write(int fd, unsigned sendsize, const std::vector<std::string> &texts);
bool rec_read(int fd, unsigned recvsize, size_t count, std::vector<std::string> *texts);

}  // namespace tirpc_peer
