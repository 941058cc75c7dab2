#pragma once
// Gallery scenes of the media views: "audio-pill" (idle, playing, loading, failed),
// "video-message" (the still, playing with its controls, the full-window player) and
// "attachments" (a row of each kind: picture, video, voice message, file). The players are
// stand-ins that show a painted frame; nothing is decoded.

#include <QWidget>

namespace varnel::ui {

class KavGalleryRegistry;

QWidget *buildAudioPillScene(int width);
QWidget *buildVideoMessageScene(int width);
QWidget *buildAttachmentsScene(int width);
void registerPlaybackScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
