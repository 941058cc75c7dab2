// What the call reads from and writes into SDP: the DTLS fingerprint, the low-data Opus cap
// (only the Opus payload type's own fmtp line, never one it is a prefix of), the far side's cap,
// the m-lines' mids and the candidate types of the diagnostic counts.

#include "varnel/calls/call_sdp.h"

#include <QTest>

using namespace varnel::calls;

namespace {

// Every line, the last one too, ends in CRLF as SDP requires. Expected texts are built through the
// same helper, so a function that dropped or doubled a line ending would fail the comparison.
QString sdpOf(const QStringList &lines)
{
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// An audio offer as webrtcbin writes it, with the payload types and fmtp lines spliced in.
QStringList offerLines(const QStringList &media)
{
    // The m-line offers both 111 and 11, so rows can put Opus on either number. It names no codec
    // itself: that comes only from the rtpmap lines a row passes in.
    QStringList lines{QStringLiteral("v=0"),
                      QStringLiteral("o=- 4873262418462536581 0 IN IP4 0.0.0.0"),
                      QStringLiteral("s=-"),
                      QStringLiteral("t=0 0"),
                      QStringLiteral("a=ice-options:trickle"),
                      QStringLiteral("a=group:BUNDLE audio0"),
                      QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111 11"),
                      QStringLiteral("c=IN IP4 0.0.0.0"),
                      QStringLiteral("a=setup:actpass"),
                      QStringLiteral("a=ice-ufrag:Wk1eJcOH2ZNu0uBmF9tXkmR9tM3yU0dL"),
                      QStringLiteral("a=mid:audio0"),
                      QStringLiteral("a=sendrecv")};
    // Appended last, so the row's lines fall inside the audio section, after its m-line.
    lines += media;
    return lines;
}

} // namespace

// Qt Test runs each slot once per row of the _data slot with the same name, and QFETCH finds a
// column by its name and type, so both must match the addColumn call. The functions under test
// take and return plain text, so no row needs a pipeline or a network.
class TestCallSdp : public QObject {
    Q_OBJECT

private slots:
    void fingerprint_data();
    void fingerprint();
    void lowDataBitrate_data();
    void lowDataBitrate();
    void remoteCap_data();
    void remoteCap();
    void mids();
    void candidateTypes_data();
    void candidateTypes();
};

void TestCallSdp::fingerprint_data()
{
    QTest::addColumn<QString>("sdp");
    QTest::addColumn<QString>("fingerprint"); // "" for none

    QTest::newRow("hash name dropped, colons removed, lower case")
        << sdpOf(offerLines({QStringLiteral("a=fingerprint:sha-256 AB:CD:EF:01:23:45:67:89")})) << "abcdef0123456789";
    QTest::newRow("newline-only text and blanks around the line")
        << QStringLiteral("v=0\n  a=fingerprint:sha-256  0A:1b  \nm=audio 9 RTP/AVP 0\n") << "0a1b";
    // The first line ends right after the hash name, so it holds no value. The result then comes
    // from a sha-1 line, which shows that the hash name does not decide whether a line is used.
    QTest::newRow("a line without a blank is skipped for the next")
        << sdpOf({QStringLiteral("a=fingerprint:sha-256"), QStringLiteral("a=fingerprint:sha-1 FF:EE")}) << "ffee";
    // Taking the colons out of "::" leaves nothing, and the search must go on to AA instead of
    // returning an empty fingerprint.
    QTest::newRow("a line with only colons after the name is skipped")
        << sdpOf({QStringLiteral("a=fingerprint:sha-256 ::"), QStringLiteral("a=fingerprint:sha-256 AA")}) << "aa";
    QTest::newRow("the first usable line wins")
        << sdpOf({QStringLiteral("a=fingerprint:sha-256 11:22"), QStringLiteral("a=fingerprint:sha-256 33:44")})
        << "1122";
    QTest::newRow("no fingerprint line") << sdpOf(offerLines({})) << "";
    QTest::newRow("empty text") << QString() << "";
}

void TestCallSdp::fingerprint()
{
    QFETCH(QString, sdp);
    QFETCH(QString, fingerprint);
    const std::optional<QString> found = fingerprintFromSdp(sdp);
    QCOMPARE(found.value_or(QString()), fingerprint);
    // value_or makes a missing fingerprint and an empty one look alike; this check tells them
    // apart, so "nothing found" has to be nullopt.
    QCOMPARE(found.has_value(), !fingerprint.isEmpty());
}

void TestCallSdp::lowDataBitrate_data()
{
    QTest::addColumn<QStringList>("media");
    QTest::addColumn<QStringList>("expected");

    // Written in capitals here and in small letters for payload type 11 below, so the codec name
    // has to match in either case.
    const QString rtpmap111 = QStringLiteral("a=rtpmap:111 OPUS/48000/2");
    const QString fmtp111 = QStringLiteral("a=fmtp:111 sprop-maxcapturerate=48000;sprop-stereo=0");
    QTest::newRow("Opus fmtp line gains the cap, nothing else changes")
        << QStringList{rtpmap111, fmtp111, QStringLiteral("a=rtcp-fb:111 nack")}
        << QStringList{rtpmap111, fmtp111 + QStringLiteral(";maxaveragebitrate=24000"),
                       QStringLiteral("a=rtcp-fb:111 nack")};

    // Opus on 11: the fmtp line of 111 belongs to another codec and keeps what it says.
    const QString rtpmap11 = QStringLiteral("a=rtpmap:11 opus/48000/2");
    const QString fmtp11 = QStringLiteral("a=fmtp:11 useinbandfec=1");
    const QString otherFmtp111 = QStringLiteral("a=fmtp:111 apt=96");
    // The fmtp line of 111 comes first on purpose: a search for the bare prefix "a=fmtp:11" would
    // hit "a=fmtp:111 apt=96" and cap the wrong codec.
    QTest::newRow("payload type 11 does not match 111")
        << QStringList{rtpmap11, QStringLiteral("a=rtpmap:111 rtx/48000"), otherFmtp111, fmtp11}
        << QStringList{rtpmap11, QStringLiteral("a=rtpmap:111 rtx/48000"), otherFmtp111,
                       fmtp11 + QStringLiteral(";maxaveragebitrate=24000")};

    // The new value takes the old one's place, so useinbandfec=1 still follows it; removing the
    // cap and appending it again would fail this row.
    QTest::newRow("an existing cap is replaced, not doubled")
        << QStringList{rtpmap111, QStringLiteral("a=fmtp:111 maxaveragebitrate=64000;useinbandfec=1")}
        << QStringList{rtpmap111, QStringLiteral("a=fmtp:111 maxaveragebitrate=24000;useinbandfec=1")};

    QTest::newRow("no Opus: unchanged") << QStringList{QStringLiteral("a=rtpmap:0 PCMU/8000"),
                                                       QStringLiteral("a=fmtp:0 x=1")}
                                        << QStringList{QStringLiteral("a=rtpmap:0 PCMU/8000"),
                                                       QStringLiteral("a=fmtp:0 x=1")};

    // The cap goes only into an fmtp line that is already there; none is made up for it.
    QTest::newRow("Opus without fmtp line: unchanged") << QStringList{rtpmap111} << QStringList{rtpmap111};
}

void TestCallSdp::lowDataBitrate()
{
    QFETCH(QStringList, media);
    QFETCH(QStringList, expected);
    // Compares the whole offer, so a change to the session lines or the m-line fails as well.
    QCOMPARE(withLowDataBitrate(sdpOf(offerLines(media))), sdpOf(offerLines(expected)));
    // Empty text stays empty, without a stray line ending.
    QCOMPARE(withLowDataBitrate(QString()), QString());
}

void TestCallSdp::remoteCap_data()
{
    QTest::addColumn<QStringList>("media");
    QTest::addColumn<int>("cap"); // 0 for none

    const QString rtpmap = QStringLiteral("a=rtpmap:111 opus/48000/2");
    QTest::newRow("the far side's cap") << QStringList{rtpmap,
                                                       QStringLiteral("a=fmtp:111 minptime=10;maxaveragebitrate=24000")}
                                        << 24000;
    // The parameter has a blank before it and mixed case, and both must be tolerated.
    QTest::newRow("blanks and case") << QStringList{rtpmap, QStringLiteral(
                                                                "a=fmtp:111 useinbandfec=1; MaxAverageBitrate=16000")}
                                     << 16000;
    QTest::newRow("no cap") << QStringList{rtpmap, QStringLiteral("a=fmtp:111 useinbandfec=1")} << 0;
    // 1111 starts with 111, so the payload type has to be compared whole.
    QTest::newRow("a cap of another payload type is not Opus's")
        << QStringList{rtpmap, QStringLiteral("a=fmtp:1111 maxaveragebitrate=8000")} << 0;
    QTest::newRow("not a number") << QStringList{rtpmap, QStringLiteral("a=fmtp:111 maxaveragebitrate=fast")} << 0;
    // Without an rtpmap line nothing ties 111 to Opus, even though the m-line lists it.
    QTest::newRow("no Opus") << QStringList{QStringLiteral("a=fmtp:111 maxaveragebitrate=8000")} << 0;
}

void TestCallSdp::remoteCap()
{
    QFETCH(QStringList, media);
    QFETCH(int, cap);
    // A missing cap reads as 0 here, so these rows cannot tell nullopt from a returned 0.
    QCOMPARE(opusMaxAverageBitrate(sdpOf(offerLines(media))).value_or(0), cap);
}

void TestCallSdp::mids()
{
    const QString sdp =
        sdpOf({QStringLiteral("v=0"), QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111"), QStringLiteral("a=mid:audio0"),
               QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96"),
               QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"), QStringLiteral("a=mid:2")});
    // The video section has no mid and still takes an empty entry, so index 2 is the third m-line;
    // skipping it would shift the later mids onto the wrong m-lines.
    QCOMPARE(sdpMids(sdp), (QStringList{QStringLiteral("audio0"), QString(), QStringLiteral("2")}));
}

void TestCallSdp::candidateTypes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("type");
    QTest::newRow("host") << "candidate:1 1 UDP 2015363327 127.0.0.1 40001 typ host"
                          << "host";
    // The type is the one word after "typ"; the related address and port behind it must not leak
    // in.
    QTest::newRow("relay with more after it")
        << "candidate:3 1 UDP 8331263 127.0.0.1 50000 typ relay raddr 127.0.0.1 rport 40001"
        << "relay";
    QTest::newRow("no typ word") << "candidate:1 1 UDP 2015363327 127.0.0.1 40001"
                                 << "?";
}

void TestCallSdp::candidateTypes()
{
    QFETCH(QString, line);
    QFETCH(QString, type);
    QCOMPARE(candidateType(line), type);
    // The counts are written in key order, "?" (0x3F) before "h" (0x68), although host is given
    // first. The input is fixed, so this repeats unchanged for each row.
    QCOMPARE(describeCandidateCounts({{QStringLiteral("host"), 2}, {QStringLiteral("?"), 1}}),
             QStringLiteral("{?: 1, host: 2}"));
}

QTEST_GUILESS_MAIN(TestCallSdp)
#include "test_call_sdp.moc"
