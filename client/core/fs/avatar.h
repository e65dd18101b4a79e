#pragma once
// The signed-in account's picture: whether it is on disk, drawn as a disc, and fetched from
// the platform into the account picture file.
#include <QImage>

bool avatar_exists();
// The picture drawn as a disc, or the ":/icons/user-active" icon when there is no readable
// picture.
QImage avatar_image();
// Downloads the picture into the account picture file through the platform client (blocks
// for the request); the outcome is seen later as the file being there or not.
void download_avatar();
