// The node peer for the comparison of tools/compare-playlist-peers: iptv-playlist-parser (from
// the npm registry, installed into the build folder) parses FILE, and its items print as
// NAME<TAB>URL, the same output as kestro-playlist.
//
//   NODE_PATH=BUILD/peers/node_modules node tools/playlist_peer.js FILE
const fs = require('fs')
const parser = require('iptv-playlist-parser')

const playlist = parser.parse(fs.readFileSync(process.argv[2], 'utf8'))
const out = []
// TAB, CR, LF and the backslash escaped as kestro-playlist writes them.
const field = (text) => text.replace(/[\\\t\r\n]/g, (c) => ({ '\\': '\\\\', '\t': '\\t', '\r': '\\r', '\n': '\\n' })[c])
for (const item of playlist.items) out.push(field(item.name) + '\t' + field(item.url) + '\n')
process.stdout.write(out.join(''))
