// The theme goes first so the stored colours are on the root before anything renders.
import { applyStoredTheme } from '../shared/theme/theme';
import '../shared/overlay.css';
import { followDrawnParts } from '../shared/drawnParts';
import { mount } from '../shared/mount';
import { HudApp } from './HudApp';

applyStoredTheme();

mount(<HudApp />);
followDrawnParts();
