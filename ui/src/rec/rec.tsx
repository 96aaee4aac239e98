import '../shared/overlay.css';
import { mount } from '../shared/mount';
import { RecApp } from './RecApp';

mount(<RecApp />);
