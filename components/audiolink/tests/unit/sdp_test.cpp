// The SDP file: what it says of the stream, and how it is written.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "security/sdp.h"
#include "tests/support/addresses.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/srtp_keys.h"

namespace audiolink {
namespace {

TEST(Sdp, DescribesWhereTheStreamGoes) {
  SdpStream clear;
  clear.destination = V4(0xC0000201, 5004);  // 192.0.2.1
  clear.frameMs = 40;
  clear.ssrc = 305419896;
  EXPECT_EQ(FormatSdp(clear),
            "v=0\r\no=- 305419896 1 IN IP4 192.0.2.1\r\ns=linkctl\r\nc=IN IP4 192.0.2.1\r\n"
            "t=0 0\r\nm=audio 5004 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n"
            "a=fmtp:111 useinbandfec=1\r\na=ptime:40\r\na=ssrc:305419896\r\n");
  SdpStream keyed = clear;
  keyed.destination = AsIpv6(clear.destination);  // as the socket reports a peer
  keyed.frameMs = 20;
  keyed.keyText = kKeyText;
  EXPECT_EQ(FormatSdp(keyed),
            "v=0\r\no=- 305419896 1 IN IP4 192.0.2.1\r\ns=linkctl\r\nc=IN IP4 192.0.2.1\r\n"
            "t=0 0\r\nm=audio 5004 RTP/SAVP 111\r\na=rtpmap:111 opus/48000/2\r\n"
            "a=fmtp:111 useinbandfec=1\r\na=ptime:20\r\n"
            "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                kKeyText + "\r\na=ssrc:305419896\r\n");
  SdpStream six;
  auto* address = reinterpret_cast<sockaddr_in6*>(&six.destination.storage);
  address->sin6_family = AF_INET6;
  address->sin6_port = htons(6000);
  address->sin6_addr = in6addr_loopback;
  six.destination.length = sizeof *address;
  const std::string text = FormatSdp(six);
  EXPECT_NE(text.find("\r\nc=IN IP6 ::1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 111\r\n"),
            std::string::npos)
      << text;
}

class SdpFileTest : public ScratchDirectoryTest {};

// Written whole and private, over whatever the path was: a FIFO nobody
// reads (no blocking), a link (not written through).
TEST_F(SdpFileTest, SdpFileReplacesWhatWasThere) {
  const std::string plain = directory_ + "/a.sdp";
  const std::string fifo = directory_ + "/fifo.sdp";
  const std::string link = directory_ + "/link.sdp";
  const std::string victim = Write("victim", "keep", 0644);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  for (const std::string& path : {plain, plain, fifo, link}) {
    ASSERT_TRUE(WriteSdpFile(path.c_str(), "v=0\r\n")) << path;
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << path;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "v=0\r\n") << path;
  }
  std::ifstream kept(victim);
  std::string word;
  kept >> word;
  EXPECT_EQ(word, "keep");
  EXPECT_FALSE(WriteSdpFile((directory_ + "/missing/a.sdp").c_str(), "v=0\r\n"));
  EXPECT_FALSE(WriteSdpFile(directory_.c_str(), "v=0\r\n"));  // a directory stays
  // No temporary file is left behind by any of it.
  int entries = 0;
  for (const auto& name : {"a.sdp", "fifo.sdp", "link.sdp", "victim"}) {
    entries += access((directory_ + "/" + name).c_str(), F_OK) == 0;
  }
  EXPECT_EQ(entries, 4);
  EXPECT_EQ(std::system(("test $(ls -A '" + directory_ + "' | wc -l) -eq 4").c_str()), 0);
}

}  // namespace
}  // namespace audiolink
