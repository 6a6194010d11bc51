// The multicast socket (options, group join with its fallback, bind) and the
// UDP worker that receives datagrams back to back into the buffer pool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/completion_port.h"
#include "input/input_trace.h"
#include "input/receiver.h"
#include "input/socket_library.h"

namespace {

int SetIntOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

}  // namespace

HRESULT Receiver::CreateSocket(uint32_t group, uint32_t portNetworkOrder, uint32_t iface) {
  if (socket != kInvalidSocket) return S_OK;
  InputTrace(u"Create Socket called.\n");
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    const int error = errno;
    SocketLibraryCleanup();
    InputTrace(u"Invalid socket.\n");
    return HResultFromSocketError(error);
  }
  {
    CAutoLock guard(&socketLock);
    socket = fd;
  }
  if (!CreatePort()) {
    CloseSocket();
    return E_FAIL;
  }

  InputTrace(u"Setting socket options...\n");
  int error = SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, kKernelReceiveBuffer);
  if (error != 0) error = SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, 0);
  if (error == 0) error = SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, 0);
  if (error != 0) {
    ReleaseNetwork();
    InputTrace(u"Setting socket buffer size option failed\n");
    return HResultFromSocketError(error);
  }
  int granted = 0;
  socklen_t grantedLength = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength) == 0) {
    receiveBufferGranted = granted;
    // Linux reports twice the room it grants (the other half is its
    // bookkeeping) and caps the request at net.core.rmem_max.
    if (granted / 2 < kKernelReceiveBuffer) {
      InputTraceFormat("Socket receive buffer: %d bytes granted of %d asked\n", granted / 2,
                       kKernelReceiveBuffer);
    }
    // The worker naps between runs of datagrams only where the kernel holds
    // many naps' worth of them.
    if (granted / 2 >= kReceiveNapBuffer) completionPort->SetReceiveNap(kReceiveNapMicros);
  }
  int nonBlocking = 1;
  ioctl(fd, FIONBIO, &nonBlocking);
  // Linux takes the reuse flag as an int; a one-byte value is refused.
  error = SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (error != 0) {
    ReleaseNetwork();
    InputTrace(u"Setting reuse address option failed.\n");
    return HResultFromSocketError(error);
  }

  bool joined = false;
  if (interfaceIndex != -1 && group != 0) {
    InputTrace(u"Joining to multicast group.\n");
    group_req request;
    std::memset(&request, 0, sizeof request);
    request.gr_interface = static_cast<uint32_t>(interfaceIndex);
    auto* address = reinterpret_cast<sockaddr_in*>(&request.gr_group);
    address->sin_family = AF_INET;
    address->sin_port = static_cast<in_port_t>(portNetworkOrder);
    address->sin_addr.s_addr = group;
    if (setsockopt(fd, IPPROTO_IP, MCAST_JOIN_GROUP, &request, sizeof request) == 0) {
      joined = true;
    } else {
      error = errno;
      InputTraceFormat("MCAST_JOIN_GROUP error: %d\n", error);
      // The user chose the interface by its index alone: joining on another
      // one instead would receive nothing they asked for.
      if (iface == 0) {
        ReleaseNetwork();
        return HResultFromSocketError(error);
      }
    }
  }
  if (!joined) {
    InputTrace(u"MCAST_JOIN_GROUP option failed. Selecting NIC by it's Ipv4 ip\n");
    InputTrace(u"Binding socket\n");
    if (group != 0) {
      in_addr out{};
      out.s_addr = iface;
      if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0) {
        InputTrace(u"Setting output interface failed\n");
      }
    }
  }

  // Linux delivers multicast only to a socket bound to the group (or any)
  // address, so a group is bound by its own address.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = static_cast<in_port_t>(portNetworkOrder);
  local.sin_addr.s_addr = group != 0 ? group : iface;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ReleaseNetwork();
    InputTrace(u"Binding failed\n");
    return kBindFailed;
  }
  if (joined || group == 0) return S_OK;
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = group;
  membership.imr_interface.s_addr = iface;
  // Without the membership nothing of the group arrives: a failed join fails
  // the start, with its reason.
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    error = errno;
    ReleaseNetwork();
    InputTraceFormat("IP_ADD_MEMBERSHIP error: %d\n", error);
    return HResultFromSocketError(error);
  }
  return S_OK;
}

void Receiver::AppendDatagram(const uint8_t* datagram, int32_t length) {
  // Where no slot is free the datagram is dropped, as a receive into the
  // discard buffer would be.
  if (recvBuf.buf != discardBuffer) std::memcpy(recvBuf.buf, datagram, static_cast<size_t>(length));
  OnDataReceived(length, 0);
}

void Receiver::FlushHeldDatagrams() {
  while (rtpOrder.SkipGap()) DrainHeldDatagrams();
}

void Receiver::DrainHeldDatagrams() {
  const uint8_t* held = nullptr;
  int32_t length = 0;
  while (rtpOrder.TakeNext(&held, &length)) AppendDatagram(held, length);
}

void Receiver::OnDatagram(int32_t bytes) {
  uint16_t sequence = 0;
  if (recvBuf.buf == discardBuffer || !RtpReorder::Sequence(recvBuf.buf, bytes, &sequence)) {
    OnDataReceived(bytes, 0);
    return;
  }
  const uint64_t lostBefore = rtpOrder.lost;
  RtpReorder::Verdict verdict = rtpOrder.Accept(recvBuf.buf, bytes, sequence);
  if (verdict == RtpReorder::Verdict::kDeliver) {
    OnDataReceived(bytes, 0);
    DrainHeldDatagrams();
  } else if (verdict == RtpReorder::Verdict::kFlushFirst) {
    // The held datagrams go on first, into the place it was received at.
    std::memcpy(datagramCopy, recvBuf.buf, static_cast<size_t>(bytes));
    while (!rtpOrder.Fits(sequence) && rtpOrder.SkipGap()) DrainHeldDatagrams();
    verdict = rtpOrder.Accept(datagramCopy, bytes, sequence);
    if (verdict == RtpReorder::Verdict::kFlushFirst) {
      FlushHeldDatagrams();
      rtpOrder.Passed(sequence);
      verdict = RtpReorder::Verdict::kDeliver;
    }
    if (verdict == RtpReorder::Verdict::kDeliver) {
      AppendDatagram(datagramCopy, bytes);
      DrainHeldDatagrams();
    }
  }
  if (rtpOrder.lost != lostBefore) {
    InputTraceFormat("RTP: %llu datagrams lost\n",
                     static_cast<unsigned long long>(rtpOrder.lost - lostBefore));
  }
}

void Receiver::UdpWorkThread() {
  CompletionPort* port = nullptr;
  {
    CAutoLock guard(&socketLock);
    port = completionPort;
  }
  int error = port != nullptr ? port->PostReceive(recvBuf.buf, recvBuf.len) : EBADF;
  if (error != 0) {
    std::printf("WSARecv() failed with error %d\n", error);
    std::fflush(stdout);
    ReleaseNetwork();
    return;
  }
  while (true) {
    const bool idleWait = WaitsForIdle() || rtpOrder.Holding();
    const CompletionPort::Completion c = port->Wait(idleWait ? kPartialSlotMs : -1);
    if (c.ok && c.key == 0) break;
    if (c.timedOut) {
      // Nothing came for a while: the missing datagrams are not coming, and
      // what the slot holds goes on.
      const uint64_t lostBefore = rtpOrder.lost;
      FlushHeldDatagrams();
      if (rtpOrder.lost != lostBefore) {
        InputTraceFormat("RTP: %llu datagrams lost\n",
                         static_cast<unsigned long long>(rtpOrder.lost - lostBefore));
      }
      HandOnIdleSlot();
    } else if (!c.ok && !c.operation) {
      continue;
    } else if (!c.ok) {
      InputTrace(u"WorkThread Wait Failed\n");
      FlushHeldDatagrams();
      HandOnPartialSlot();
      break;
    } else {
      OnDatagram(static_cast<int32_t>(c.bytes));
    }
    error = port->PostReceive(recvBuf.buf, recvBuf.len);
    if (error != 0) {
      InputTraceFormat("WSARecv() failed with error %d\n", error);
      // Reception ends for good: what the slot holds goes on.
      FlushHeldDatagrams();
      HandOnPartialSlot();
      break;
    }
  }
  ReleaseNetwork();
  InputTrace(u"Finished reading UDP.\n");
  if (ioEvent != nullptr) CloseHandle(ioEvent);
  ioEvent = nullptr;
}
