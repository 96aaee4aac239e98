import { applyStoredTheme } from '../shared/theme/theme';
import '../shared/overlay.css';
import { followDrawnParts } from '../shared/drawnParts';
import { mount } from '../shared/mount';
import { SuggestApp } from './SuggestApp';

applyStoredTheme();

mount(<SuggestApp />);
followDrawnParts();
