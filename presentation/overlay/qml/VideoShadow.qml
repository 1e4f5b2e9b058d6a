import QtQuick
import Panoply.Overlay

// The video box's drop shadow: offset 0 down 24, blur 80. Fills the box it belongs to.
SoftShadow {
    radius: 12
    blur: 80
    offsetY: 24
    color: Theme.videoShadow
}
