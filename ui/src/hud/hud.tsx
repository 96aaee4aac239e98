import '../shared/overlay.css';
import { mount } from '../shared/mount';
import { HudApp } from './HudApp';

mount(<HudApp />);
