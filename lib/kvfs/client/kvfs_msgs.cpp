// xferd's catalogue: the server's texts and the data stream's.
#include "lib/kvfs/client/kvfs_sockutl.h"

#include "lib/ks/imsg.h"

namespace {

// Builds the message catalogue at compile time and hands it out by address. The constructor first
// gives each slot a default text and an id, then puts the real texts over the defaults. The table
// record holds only pointers into that store. The transfer code picks a message by its zero-based
// index, so a text's position must not change unless the calls that use it change too.
constexpr int kCount = 46;
struct table_store {
    const char *formats[kCount];
    int16_t ids[kCount];
    constexpr table_store() : formats{}, ids{} {
        // Slot i gets id i + 1, so the text at index 31 carries id 32. Callers pass the index, not
        // the id. A slot left without a text below would still hold a printable string instead of
        // a null pointer.
        for (int i = 0; i < kCount; ++i) {
            formats[i] = "**no text**";
            ids[i] = static_cast<int16_t>(i + 1);
        }
        formats[0] = "unable to free arguments.\n";
        formats[1] = "socket: %s";
        formats[2] = "bind: %s";
        formats[3] = "getsockname: %s";
        formats[4] = "can't create a socket\n";
        formats[5] = "can't register service\n";
        formats[6] = "usage:%s [-d level] <storage_dir>\n";
        formats[7] = "Running\n";
        formats[8] = "Exiting, status = %d\n";
        formats[9] = "Unable to find hubd\n";
        formats[10] = "Problem starting xferd:%s\n";
        formats[11] = "Unable to contact kvfs svr:%s\n";
        formats[12] = "See hubd or kvfs error logs on host %s\n";
        formats[13] = "Timed out trying to start xferd:%s\n";
        formats[14] = "Received RPC.  Procedure #%d (%s), Xfer ID %d.\n";
        formats[15] = "Cannot create socket: %s\n";
        formats[16] = "Cannot establish socket connection: %s\n";
        formats[17] = "Cannot make socket non-blocking: %s\n";
        formats[18] = "Cannot schedule RT event handler\n";
        formats[19] = "Cannot send over open TCP connection: %s\n";
        formats[20] = "Unexpected ACK %u (%u expected)\n";
        formats[21] = "Transfer of '%s' aborted (%s %s %I64u/%I64u bytes): %s\n";
        formats[22] = "Error trying to delete \"%s\" - %s.\nA request to store a file was aborted, "
                      "but the received file couldn't be\ndeleted.  This file should be deleted "
                      "when possible.\n";
        formats[23] = "Unable to get vob tag registry information:  %s.\n";
        formats[24] = "Received a request for an unknown pathname type.  Request from a newer "
                      "client?\n";
        formats[25] = "Cannot hard-close socket: %s\n";
        formats[26] = "Cannot get socket buffer size: %s\n";
        formats[27] = "Cannot adjust socket buffer size: %s\n";
        formats[28] = "Cannot close socket: %s\n";
        formats[29] = "Cannot bind socket: %s\n";
        formats[30] = "Cannot get socket address: %s\n";
        formats[31] = "Cannot listen socket: %s\n";
        formats[32] = "Cannot accept socket: %s\n";
        formats[33] = "Cannot make socket keep-alive: %s\n";
        formats[34] = "Cannot shutdown sending socket: %s\n";
        formats[35] = "Cannot shutdown receiving socket: %s\n";
        formats[36] = "Cannot receive from socket: %s\n";
        formats[37] = "Cannot make socket nodelay: %s\n";
        formats[38] = "Unexpected event type: %s\n";
        formats[39] = "Did not receive ACK\n";
        // The sender passes the bytes moved, the path and the declared size in this order, with
        // both counts as unsigned long long.
        formats[40] = "Unexpected file size %I64u for %s (%I64u expected)\n";
        formats[41] = "Invalid storage directory: %s.\n";
        formats[42] = "Did not receive the synchronization marker\n";
        formats[43] = "Received a bad synchronization marker\n";
        formats[44] = "Unable to initialize xferd: %s\n";
        formats[45] = "Unable to share a busy xferd.\n";
    }
};
constexpr table_store kStore{};
// kCount sizes both arrays and is also the table's count, so a new text needs kCount raised along
// with it. The pointers stay valid because kStore has static storage.
constexpr imsg_msg_table_t kTable = {"kvfs_lib", "kvfs", 23, kCount, kStore.formats, kStore.ids};

}  // namespace

// The table is a constant with static lifetime, so the pointer is the same on each call and nobody
// frees it.
const imsg_msg_table_t *_kvfs_msg_table_adr() { return &kTable; }
